# Read by ctest after the daemon suite's discovered cases. The load run
# starts first, so that the other cases run beside it. Its time limit follows
# the length asked for (OX_LOAD_SECONDS, see scripts/tsan.sh; 20 seconds
# without) and lets it wait out turns under way at the slowest pace it allows
# (SoakSettings.h: twice a step of 90 seconds at five times, and a manager's
# round), so that a box that hangs fails the run with its report, not at the
# limit.
set(load_run "Load.ManagersAreServedWhileMirrorsFailAndAreRebuilt")
set_tests_properties(${load_run} PROPERTIES COST 100000)
set(load_seconds 20)
if("$ENV{OX_LOAD_SECONDS}" MATCHES "^[0-9]+$")
    set(load_seconds "$ENV{OX_LOAD_SECONDS}")
endif()
math(EXPR load_timeout "${load_seconds} + 1200")
set_tests_properties(${load_run} PROPERTIES TIMEOUT ${load_timeout})
