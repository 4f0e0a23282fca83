// Links only platform, yet includes a header of json: the build must refuse
// it, since a package reaches only the headers of the packages it links.
#include "json/json.h"

int main() { return 0; }
