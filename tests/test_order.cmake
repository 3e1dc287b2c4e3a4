# Read by ctest after the lists of discovered tests (a TEST_INCLUDE_FILES entry
# of tests/CMakeLists.txt, deferred so that it comes after all of them).
#
# Each test takes one of the machine's cores: with the presets' resource spec
# (cores.json, written at configure time) `ctest --preset` runs as many tests
# at once as the machine has cores.
# The slowest tests start first: ctest orders by COST until it has timed a
# test itself (in Testing/Temporary/CTestCostData.txt), as on a fresh clone.
set(klumet_slow_tests
  "Recovery[.]KillsRightAfterEditsLoseNoEditAndLeaveNothing" 30
  "EngineCheck[.]SystemdGivesTheRulesOwnStarts" 26
  "Stress[.]InterruptsAtRandomMomentsEndCleanlyAndKeepEveryRun" 20
  "Recovery[.]AnOpenWaitWriteEditorLosesNoEdit" 17
  "Stress[.]EditsAimedAtTheRewriteAreNeverLost" 15
  "TimeLimit[.]AJobThatIgnoresTheTermIsKilledAfterTheGrace" 11
  "QuietLog[.]AnEmptyFolderGivesTwoLinesInTenSeconds" 10
  "Stress[.]AKillDuringARewriteLeavesAWholeFile" 9
  "Recovery[.]AJobAnEarlierKlumetLeftRunningIsWaitedFor" 6
  "DueEvents[.]PassesOnlyAtTheNextLookRunWhatPassesEverySecondRun" 5
  "WatchOnDisk[.]" 5
  "DaylightRun[.]" 11)
get_cmake_property(klumet_variables VARIABLES)
foreach(list_name ${klumet_variables})
  if(NOT list_name MATCHES "_TESTS$")
    continue()
  endif()
  foreach(test ${${list_name}})
    set(cost 0)
    set(pairs ${klumet_slow_tests})
    while(pairs)
      list(POP_FRONT pairs pattern seconds)
      if(test MATCHES "${pattern}")
        set(cost ${seconds})
        break()
      endif()
    endwhile()
    set_tests_properties("${test}" PROPERTIES RESOURCE_GROUPS "cores:1" COST ${cost})
  endforeach()
endforeach()
