# The longest tests and their rough run times (seconds): a build that has not run its tests yet
# starts these first, so that on a machine of few cores the many short tests fill the cores at the
# end instead of one long test running alone. Once ctest has timed a run, its own figures decide.
# A name that no longer exists is ignored.
set(_costs
  WholeMatch.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult 160
  Lessons.LessonZeroPassedByABot 105
  GameFrame.NoInputBootTitleBootOnFixedTicksEveryRun 95
  BootTitle.NoInputLogosThenTitleThenBootAgainOnFixedTicks 65
  MatchrunRally.ComputerRalliesOnEveryCourtAgreeEverywhere 60
  Lessons.HowToPlayTurnsPagesWithTheirHintsAndIcons 54
  Lessons.HowToPlayIconsFollowARebinding 49
  GameFrame.ConfirmSkipsTheIntroAndASecondLeadsToTheMenu 47
  Lessons.PassedLessonRaisesTheProgressAndOpensTheNext 45
  Lessons.PassingAnOpenLessonWritesTheSameProgressAgain 45
  FrontEndFrame.VersusPathThroughAWholeMatchBackToCharacterSelect 44
  VersusFrame.BannerServeAndEndHintAreDrawnAtTheirTicks 40
  RakNetTransportSlow.AClosedPortFailsAfterTheIPv6RetryAndTheNextRequestRuns 30
  RakNetTransportSlow.AnIPv6OnlyPortIsReachedThroughTheRetry 30)
while(_costs)
  list(POP_FRONT _costs _name _seconds)
  set_tests_properties(${_name} PROPERTIES COST ${_seconds})
endwhile()
