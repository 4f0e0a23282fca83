"""Modules that can be called as the function of the same name.

`velmo_verify.audit` and `velmo_verify.report` are functions, but also the
names of the module and the package that hold them. Importing a submodule
binds its name on the package to the module (`import velmo_verify.audit.jobs`
makes `velmo_verify.audit` the package), so that afterwards
`velmo_verify.audit(...)` would call a module. Each of the two turns itself
into a module that, called, runs its function, so both spellings work
whatever was imported first.
"""

from __future__ import annotations

import sys
import types
from typing import Any, Callable


def make_callable(module_name: str, function: Callable[..., Any]) -> None:
    class _CallableModule(types.ModuleType):
        def __call__(self, *args: Any, **kwargs: Any) -> Any:
            return function(*args, **kwargs)

    _CallableModule.__call__.__doc__ = function.__doc__
    sys.modules[module_name].__class__ = _CallableModule
