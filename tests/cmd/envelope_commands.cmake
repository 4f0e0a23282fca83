velmo_test(envelope_commands_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/approval_command_test.cpp ${CMAKE_CURRENT_LIST_DIR}/status_command_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/command_fixture.cpp
  LIBS test_support platform)
add_dependencies(envelope_commands_test velmo-verify)
