# The longest tests and their run times in seconds (two cores, ctest -j 2): a build that has not
# run its tests yet starts these first, so that on a machine of few cores the many short tests fill
# the cores at the end instead of one long test running alone. Once ctest has timed a run, its own
# figures decide. A name that no longer exists is ignored.
set(_costs
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/0 20
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/1 20
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/2 20
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/3 20
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/4 20
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/5 20
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/6 20
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/7 20
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/8 20
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/9 20
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/10 20
  ShippedProgram.TitleMainMenuQuitByKeysEndsWithCodeZero 40
  Lessons.HowToPlayIconsFollowARebinding 25
  VersusFrame.BannerServeAndEndHintAreDrawnAtTheirTicks 25
  GfxBackend.GameInitCarvesTheBlockAndTicksUseNoHeap 24
  MatchrunWhole.AMatchOnEachCourtOfCourtSelectAgreesEverywhere 22
  Matchrun.SyncCycleFindsNoMismatchOnAnyCourt 21
  WholeMatch.TwoSetsReachATieBreakAndTheResult 21
  GameFrame.NoInputBootTitleBootOnFixedTicksEveryRun 20
  FrontEndFrame.MainMenuSelectedButtonDescriptionAndJapaneseLogo 18
  Lessons.ListOpensByTheSavedProgressAndAChoiceStopsTheMusic 16
  Lessons.PassedLessonRaisesTheProgressAndOpensTheNext 15
  Lessons.PassingAnOpenLessonWritesTheSameProgressAgain 15
  HudFrame.BoardLampsGaugeBarsAndPointDigitsShowWhereTheyArePut 15
  FrontEndFrame.CourtSelectPreviewAndMarkersAtTheCourt 15
  RakNetTransportSlow.AClosedPortFailsAfterTheIPv6RetryAndTheNextRequestRuns 14
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/0 11
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/1 11
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/2 11
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/3 11
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/4 11
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/5 11
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/6 11
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/7 11
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/8 11
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/9 11
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/10 11)
while(_costs)
  list(POP_FRONT _costs _name _seconds)
  set_tests_properties(${_name} PROPERTIES COST ${_seconds})
endwhile()
