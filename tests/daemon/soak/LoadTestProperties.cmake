# Read by ctest after the daemon suite's discovered cases. The load run
# starts first, so that the other cases run beside it, and its time limit
# follows the length asked for (OX_LOAD_SECONDS, see scripts/tsan.sh).
set(load_run "Load.ManagersAreServedWhileMirrorsFailAndAreRebuilt")
set_tests_properties(${load_run} PROPERTIES COST 100000)
if("$ENV{OX_LOAD_SECONDS}" MATCHES "^[0-9]+$")
    math(EXPR load_timeout "$ENV{OX_LOAD_SECONDS} + 300")
    set_tests_properties(${load_run} PROPERTIES TIMEOUT ${load_timeout})
endif()
