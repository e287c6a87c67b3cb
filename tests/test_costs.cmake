# The longest tests and their run times in seconds (two cores, ctest -j 2, a fresh clone's run): a
# build that has not run its tests yet starts these first, so that on a machine of few cores the
# many short tests fill the cores at the end instead of one long test running alone. Once ctest has
# timed a run, its own figures decide. A name that no longer exists is ignored.
set(_costs
  MatchEnds.StrongComputersMeetEveryCommonStateTheSuperSmashAndEveryExSpecial 38
  MatchEnds.WeakComputersThrowTheSpecialsOfCharactersZeroToSix 30
  MatchEnds.WeakComputersThrowTheSpecialsOfCharactersSevenToThirteen 27
  GfxBackend.GameInitCarvesTheBlockAndTicksUseNoHeap 26
  ShippedProgram.TitleMainMenuQuitByKeysEndsWithCodeZero 25
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/10 23
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/9 21
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/6 21
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/3 20
  Matchrun.SyncCycleFindsNoMismatchOnAnyCourt 20
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/0 19
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/4 19
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/5 19
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/2 19
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/8 18
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/7 18
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/5 17
  MatchrunWhole.AMatchOnEachCourtOfCourtSelectAgreesEverywhere 17
  Court/WholeMatchByCourt.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult/1 17
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/8 16
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/3 15
  RakNetTransportSlow.AClosedPortFailsAfterTheIPv6RetryAndTheNextRequestRuns 13
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/1 13
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/4 13
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/9 13
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/7 13
  WholeMatch.TwoSetsReachATieBreakAndTheResult 13
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/6 12
  WholeMatch.FormerlyEndlessMatchesReachTheResult 12
  GameFrame.NoInputBootTitleBootOnFixedTicksEveryRun 11
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/2 11
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/10 10
  MatchrunRally.ScriptedHumanRallyCatchesCurvesLobsPowerTossesAndJumpSmashes 10
  Court/MatchrunRallyByCourt.ComputerRalliesOnEveryCourtAgreeEverywhere/0 9
  FrontEndFrame.MainMenuSelectedButtonDescriptionAndJapaneseLogo 9)
while(_costs)
  list(POP_FRONT _costs _name _seconds)
  set_tests_properties(${_name} PROPERTIES COST ${_seconds})
endwhile()
