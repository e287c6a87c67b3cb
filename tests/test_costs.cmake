# The longest tests and their run times in seconds (two cores, ctest -j 2): a build that has not
# run its tests yet starts these first, so that on a machine of few cores the many short tests fill
# the cores at the end instead of one long test running alone. Once ctest has timed a run, its own
# figures decide. A name that no longer exists is ignored.
set(_costs
  WholeMatch.ComputerAgainstComputerOnCourtsZeroToTenReachesTheResult 180
  GameFrame.NoInputBootTitleBootOnFixedTicksEveryRun 150
  MatchrunRally.ComputerRalliesOnEveryCourtAgreeEverywhere 120
  Lessons.LessonZeroPassedByABot 90
  BootTitle.NoInputLogosThenTitleThenBootAgainOnFixedTicks 70
  ArcadeFrame.TheMapShowsTheCurrentMarkerWhereItsCameraPutsItOnWhite 65
  ArcadeFrame.TheWholeLadderFromTheMainMenuToTheBootScreen 65
  FrontEndFrame.VersusPathThroughAWholeMatchBackToCharacterSelect 65
  Lessons.HowToPlayTurnsPagesWithTheirHintsAndIcons 60
  VersusFrame.BannerServeAndEndHintAreDrawnAtTheirTicks 60
  MatchrunWhole.AMatchOnEachCourtOfCourtSelectAgreesEverywhere 55
  GameFrame.ConfirmSkipsTheIntroAndASecondLeadsToTheMenu 50
  Lessons.HowToPlayIconsFollowARebinding 50
  FrontEndFrame.ThePadThatChoseTheMenuPicksBothSides 48
  Lessons.PassedLessonRaisesTheProgressAndOpensTheNext 45
  Lessons.PassingAnOpenLessonWritesTheSameProgressAgain 40
  BootTitle.ConfirmSkipsTheIntroAndASecondLeavesAfterItsPhaseAndFade 40
  MatchEnds.StrongComputersMeetEveryCommonStateTheSuperSmashAndEveryExSpecial 38
  Matchrun.ValueChangingFloatFlagsStopTheConfigure 34
  MatchEnds.WeakComputersThrowTheSpecialsOfCharactersZeroToSix 30
  MatchEnds.WeakComputersThrowTheSpecialsOfCharactersSevenToThirteen 27
  OnlineFrame.DefaultTableShowsTheConnectionErrorThenTheMainMenu 30
  OnlineFrame.QuickMatchFromTheHubToTheVersusScreen 30
  ArcadeFrame.TheMapAdvancesOffersAgainKeepsItsBranchAndQuits 24
  ArcadeFrame.TheEndingShowsTheWinnersPictureAndTheLogoTheCentre 30
  Matchrun.SyncCycleFindsNoMismatchOnAnyCourt 24
  FrontEndFrame.MainMenuSelectedButtonDescriptionAndJapaneseLogo 24
  RakNetTransportSlow.AClosedPortFailsAfterTheIPv6RetryAndTheNextRequestRuns 14)
while(_costs)
  list(POP_FRONT _costs _name _seconds)
  set_tests_properties(${_name} PROPERTIES COST ${_seconds})
endwhile()
