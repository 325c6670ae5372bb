#!/usr/bin/env python3
"""Plants each fault of the table below, one at a time, rebuilds what it touches and
runs the test named to catch it; when that test passes, the whole suite must fail
instead. Reports every fault that no test catches. Exit status 1 when one survives
(or no longer applies).

    tests/mutants/run.py [--only NAME]... [--build DIR [--tested] | --keep DIR] [--repeat N]

By default the tree is copied into a scratch directory, built and tested there.
With --build, the faults are planted in this tree itself and built in DIR, a
configured build of it whose tests pass (CI gives it the release build); each file
is put back as it was, and DIR is rebuilt at the end; --tested says that DIR's
whole suite has just passed (as in CI), so the named tests are not run unmutated
first. With --repeat N, each fault's
named test is run N times and must fail every time (a test that catches a fault
only now and then is no gate); the whole suite is not run.

The table measures what the tests can catch: each row is a plausible slip in a
behaviour that matters, and each must make some test fail.
"""
import argparse
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

# name, file, the text as it stands (exactly once in the file), the text planted,
# and the test (CTest's name) that catches it.
MUTANTS = [
    ("compared length is the second size", "lib/files/plan.cpp",
     ".length = std::min(plan.size1, plan.size2)", ".length = plan.size2",
     "Report.TheReportAndTheLogLineOfACompleteRun"),
    ("first histogram counts file 2", "lib/engine/pair_counter.cpp",
     "histogram1[value] += count;", "histogram2[value] += count;",
     "PairCounting.SameBitsAsThePlainSweepHoweverTheBytesAreCut"),
    ("a few pairs' equal words left out of file 2's histogram", "lib/engine/engine.cpp",
     "  Merge(equal, histogram2);\n", "",
     "PairCounting.SameBitsAsThePlainSweepHoweverTheBytesAreCut"),
    ("second histogram not merged", "lib/engine/engine.cpp",
     "Merge(counts_[0].histogram2, totals_.histogram2);", "",
     "PairCounting.SameBitsAsThePlainSweepHoweverTheBytesAreCut"),
    ("a piece cut where the sum leaves its binade, and its pairs fed again", "lib/engine/engine.cpp",
     "    bytes1 += piece;\n", "",
     "PairCounting.SameBitsAsThePlainSweepHoweverTheBytesAreCut"),
    ("the guess of where the sum leaves its binade half as far as it is",
     "lib/engine/engine.cpp",
     "adding) * room / sum.significand;", "adding) * room / sum.significand / 2;",
     "PairCounting.PiecesEndWhereTheSumLeavesItsBinade"),
    ("a file's large block left mapped past its end",
     "programs/korvella-scan/system/posix.cpp",
     "  munmap(taken + before + kept, kHugePage - before);\n", "",
     "FileMemory.EverySizeHoldsItsBytesAndIsGivenBackWhole"),
    ("the pairs after a late binade change taken for the whole block's", "lib/engine/bulk_sum.cpp",
     "        rest = after;\n", "        rest = counts;\n",
     "FastEngine.SumsStartingAtAwkwardPlaces"),
    ("bulk sum takes an exact half", "lib/engine/bulk_sum.cpp",
     "if (below == half) return false;", "",
     "FastEngine.BulkStepRefusesWhatItCannotKnow"),
    ("read loop's last piece is a whole request", "lib/files/feed_plan.h",
     "std::min<std::uint64_t>(plan.length - done, kReadRequest)",
     "std::uint64_t{kReadRequest}",
     "FeedPlan.SameBitsAsOnePlainSweepWhateverTheLength"),
    ("an equal start not counted", "lib/files/feed_plan.h",
     "        comparison.Feed(spare, spare, static_cast<std::size_t>(request));\n", "",
     "FeedPlan.InputsEqualForAWhileGiveTheBitsOfOnePlainSweep"),
    ("file 1 read again from its start, not its position", "lib/files/plan.cpp",
     "plan.read.start1 = end - plan.size1;", "plan.read.start1 = 0;",
     "FeedPlan.InputsEqualForAWhileGiveTheBitsOfOnePlainSweep"),
    ("the program's report shows another length than was compared",
     "programs/korvella/run/comparison.cpp", "FormatCount(scores.compared_length)",
     "FormatCount(scores.compared_length + 1)", "Report.TheReportAndTheLogLineOfACompleteRun"),
    ("the library's plan changed after it was decided", "lib/library/korvella.cpp",
     "korvella::FeedPlan(plan.read, files->engine",
     "korvella::FeedPlan(korvella::ReadPlan{plan.read.file1, plan.read.file2, plan.size1,"
     " plan.read.readAgain, plan.read.start1}, files->engine",
     "Library.TheProgramsDigitsForTheSamePairs"),
    ("the library's empty file not named", "lib/library/korvella.cpp",
     "details |= KORVELLA_FILE_EMPTY | inInput;", "details |= KORVELLA_FILE_EMPTY;",
     "Library.FilesThatCannotBeComparedGiveACode"),
    ("names not cut at 255 bytes", "programs/korvella/process/command_line.cpp",
     "return {text.data(), std::min(text.size(), system::kMaxNameLength)};",
     "return {text.data(), text.size()};",
     "CommandLineAndInputs.RunsThatEndWithStatus1"),
    ("same-name rule skipped", "programs/korvella/run/inputs.cpp",
     "if (names.Name1.View() == names.Name2.View()) {", "if (false) {",
     "CommandLineAndInputs.RunsThatEndWithStatus1"),
    ("ENOENT named path not found", "lib/platform/posix.cpp",
     "case ENOENT: return 2;", "case ENOENT: return 3;",
     "Log.ALogThatCannotBeOpenedEndsWithTheSystemsCode"),
    ("disk full not 101", "lib/platform/errors.cpp",
     "case 112: stored = kWriteFailed; break;", "case 112: break;",
     "TranslateSystemError.Table"),
    ("the log is not locked", "programs/korvella/system/posix.cpp",
     "if (flock(fd, LOCK_EX | LOCK_NB) == 0) {", "if (true) {",
     "Log.ARunWaitsForTheLockThenGivesUpAsASharingViolation"),
    ("the lock given up halfway through its wait", "programs/korvella/system/posix.cpp",
     "if (MonotonicMilliseconds() - started >= static_cast<std::uint64_t>(waitMilliseconds)) {",
     "if (MonotonicMilliseconds() - started >= static_cast<std::uint64_t>(waitMilliseconds) / 2) {",
     "Log.TheLockWaitIsTenSecondsByTheClockHoweverLongEachAttemptTakes"),
    ("the program names its own failures apart from the library's translation",
     "programs/korvella/system/posix.cpp",
     "StoreIoError(static_cast<std::uint16_t>(korvella_code_of_system_error(error)));",
     "StoreIoError(static_cast<std::uint16_t>(korvella_code_of_system_error(error + 1)));",
     "StoredCodes.EachSystemErrorEndsWithItsCode"),
    ("korvella's inputs opened by another rule than the library's",
     "programs/korvella/system/pending.cpp",
     "const int code = korvella_open_file(path.c_str(), &file, nullptr);",
     "const int code = korvella_open_file(path.c_str(), &file, nullptr) * 0;",
     "CommandLineAndInputs.RunsThatEndWithStatus1"),
    ("a torn line is not cut back", "programs/korvella/report/report.cpp",
     "if (system::IoErrorPending()) system::TruncateTo(start.handle, start.length);",
     "if (false) system::TruncateTo(start.handle, start.length);",
     "Log.DiskFullLeavesTheEarlierBytesAndNoTornLine"),
    ("SIGINT not held over the log", "programs/korvella/system/posix.cpp",
     "sigaddset(&signals, SIGINT);", "",
     "LogFaults.ATerminationSignalWhileTheLogIsWrittenWaitsForTheWholeLine"),
    ("the report written out after the log", "programs/korvella/report/report.cpp",
     "  WriteOut(ConsoleOut());\n  CheckIo();\n}", "}",
     "FailingOutput.AReportThatCannotBeWrittenOutLogsNothing"),
    ("the formatting truncates instead of rounding", "lib/results/format.cpp",
     "if (r >= h) r = h + r;", "if (false) r = h + r;",
     "FormatFixed.Table"),
    ("a whole part rounded up kept by the truncation", "lib/extended/extended.h",
     "rounded > x ? rounded - 1 : rounded", "rounded",
     "ExtendedVersusFpu.TruncationsAreTheFpus"),
    ("the statistical score's distances keep their sign", "lib/engine/scores.cpp",
     "const Extended d = Abs(a - b);", "const Extended d = a - b;",
     "Scores.StatisticalScoreIsTheStepByStepOne"),
    ("the software type rounds ties up", "lib/extended/soft_x87.cpp",
     "return low > kHalf || (low == kHalf && (high & 1) != 0);",
     "static_cast<void>(high);\n    return low >= kHalf;",
     "SoftX87VersusFpu.EveryOperationOnEveryClassOfOperands"),
    ("a name shown raw", "programs/korvella/run/inputs.cpp",
     "if (byte < 0x20 || byte == 0x7F) shown.bytes[i] = '?';",
     "if (false && (byte < 0x20 || byte == 0x7F)) shown.bytes[i] = '?';",
     "HostileInputs.OddNamesArePrintedAndLoggedAsTypedControlCharactersAsQuestionMarks"),
    ("standard input measured to its end", "lib/platform/posix.cpp",
     "return end > start ? static_cast<std::uint64_t>(end - start) : 0;",
     "return static_cast<std::uint64_t>(end);",
     "Inputs.StandardInputAlreadyPartlyReadIsMeasuredFromWhereItStands"),
    ("a failed log close is no failure", "programs/korvella/system/posix.cpp",
     "if (close(Descriptor(handle)) != 0) StoreIoError(kWriteFailed);",
     "close(Descriptor(handle));",
     "LogFaults.AFailedCloseOfTheLogIsAFailedWrite"),
    ("the progress line left before a message", "programs/korvella/run/comparison.cpp",
     "  progress.Erase();\n", "",
     "Progress.OnATerminalItIsShownThenErasedAndNothingElseChanges"),
    ("a helper left waiting after a finish", "lib/engine/engine.cpp",
     "  // No thread waits on a comparison that is done.\n  helper_.Stop();\n", "",
     "LibraryHost.NoThreadIsLeftAfterAComparisonAndForkKeepsBothSidesGoing"),
    ("a thread of the library takes the process's signals", "lib/platform/posix.cpp",
     "pthread_sigmask(SIG_BLOCK, &all, &before);",
     "sigset_t termination;\n  sigemptyset(&termination);\n  sigaddset(&termination, SIGTERM);\n"
     "  sigaddset(&termination, SIGINT);\n  pthread_sigmask(SIG_BLOCK, &termination, &before);",
     "LibraryHost.TheLibrarysThreadTakesNoSignalOfTheProcess"),
    ("bytes lent for one call counted after it returns", "lib/engine/engine.cpp",
     "if (!inFlight_ || keeping == Keeping::ThisCall) Complete();",
     "if (!inFlight_ || (false && keeping == Keeping::ThisCall)) Complete();",
     "PairCounting.BytesLentForOneCallAreCountedBeforeFeedReturns"),
    ("one set of gathered pieces refilled while in count", "lib/engine/pieces.h",
     "void Turn() { filling_ = OtherSet(); }", "void Turn() {}",
     "GatheredPieces.ASetInCountIsLeftAsItIsUntilTheNextIsHandedOver"),
    ("a child of fork() trusts what the parent's helper counted", "lib/engine/engine.cpp",
     "  counters_[1].Clear();\n  piece_.nextShare.store(0, std::memory_order_relaxed);\n", "",
     "EngineFork.APieceInCountIsCountedAgainInTheChild"),
    ("a thread lost in a fork taken for running", "lib/worker/worker.cpp",
     "if (state_ != State::Running || platform::ForkGeneration() == generation_) return false;",
     "return false;", "EngineFork.APieceInCountIsCountedAgainInTheChild"),
    ("a null piece read", "lib/library/korvella.cpp",
     "if (bytes1 == nullptr || bytes2 == nullptr) {", "if (false) {",
     "Library.ErrorsAreReturned"),
    ("a console shows ten call levels", "programs/korvella/process/failure.cpp",
     "constexpr std::size_t kConsoleLevels = 9;", "constexpr std::size_t kConsoleLevels = 10;",
     "FailureReport.ItsShapeOnEachKindOfOutput"),
    ("a redirected report one call level short", "programs/korvella/process/failure.cpp",
     "constexpr std::size_t kRedirectedLevels = 257;",
     "constexpr std::size_t kRedirectedLevels = 256;",
     "FailureReport.ItsShapeOnEachKindOfOutput"),
    ("the console's bound on every output", "programs/korvella/process/failure.cpp",
     "reportOut.characterDevice ? kConsoleLevels : kRedirectedLevels", "kConsoleLevels",
     "FailureReport.ItsShapeOnEachKindOfOutput"),
    ("a long report before the program's own lines", "programs/korvella/process/failure.cpp",
     "  if (!reportOut.characterDevice) WriteOut(ConsoleOut());\n", "",
     "FailureReport.ItsShapeOnEachKindOfOutput"),
    ("the pairs gathered not counted at the finish", "lib/library/korvella.cpp",
     "  CountGathered(*comparison, check);\n  try {", "  try {",
     "Library.SmallPiecesGiveTheDigitsOfTheWhole"),
    ("a reset keeps the pairs gathered", "lib/library/korvella.cpp",
     "  comparison.code = 0;\n  comparison.gathered.Drop();", "  comparison.code = 0;",
     "Library.ResetCompareBuffersStrerrorAndVersion"),
    ("a second read that ignores where the file starts", "lib/files/feed_plan.h",
     "plan.file1, plan.start1 + again, spare", "plan.file1, again, spare",
     "FeedPlan.AFileOpenAtAnOffsetIsReadAgainFromThere"),
    ("the count ahead ignores where the file starts", "lib/files/count_ahead.cpp",
     "const std::uint64_t offset = start1_ + counted_;", "const std::uint64_t offset = counted_;",
     "FeedPlan.AFileOpenAtAnOffsetIsReadAgainFromThere"),
    ("bytes counted ahead read and counted again", "lib/files/feed_plan.h",
     "again = from; again < done;", "again = 0; again < done;",
     "FeedPlan.AFileOpenAtAnOffsetIsReadAgainFromThere"),
    ("files of different sizes not told", "lib/library/korvella.cpp",
     "  if (plan.SizesDiffer()) noted.details |= KORVELLA_SIZES_DIFFER;\n", "",
     "Library.TheProgramsDigitsForTheSamePairs"),
    ("a file cut short taken as whole", "lib/library/korvella.cpp",
     "if (!error && delivered == length) return true;",
     "if (!error && delivered <= length) return true;",
     "LibraryFiles.WhatTheSystemDoesGivesTheProgramsCodes"),
    ("a read failure named for the other file", "lib/library/korvella.cpp",
     "noted.Failed(input == korvella::Input::First ? KORVELLA_IN_FILE1 : KORVELLA_IN_FILE2,",
     "noted.Failed(input == korvella::Input::First ? KORVELLA_IN_FILE2 : KORVELLA_IN_FILE1,",
     "LibraryFiles.WhatTheSystemDoesGivesTheProgramsCodes"),
    ("the library's average not the result's", "lib/library/korvella.cpp",
     "CopyText(result.average, texts.average);", "CopyText(result.average, texts.precise);",
     "Library.KnownScores"),
    ("the log's average not the result's", "programs/korvella/report/report.cpp",
     "\"%, Avg: \", result.average", "\"%, Avg: \", result.statistical",
     "Report.TheReportAndTheLogLineOfACompleteRun"),
    ("the system's own error not given", "lib/library/korvella.cpp",
     "    systemError = static_cast<int>(error.system);\n    return error.code;",
     "    return error.code;", "LibraryFiles.WhatTheSystemDoesGivesTheProgramsCodes"),
    ("Python tries KORVELLA_LIBRARY before the wheel's library", "python/korvella/__init__.py",
     "    if named:\n        candidates.append(named)",
     "    if named:\n        candidates.insert(0, named)",
     "Python.TheLibraryIsLoadedInTheDocumentedOrder"),
    ("Python maps codes, not the system's error", "python/korvella/__init__.py",
     "    if system != 0:", "    if False:", "Python.TheModuleGivesTheProgramsDigits"),
    ("small files' second histogram counts file 1", "lib/engine/bulk_sum.cpp",
     "++(*histogram2)[b];", "++(*histogram2)[a];", "ScoresAtOnce.SameBitsAsThePlainSweep"),
    ("small files' equal words left out of file 2's histogram", "lib/engine/bulk_sum.cpp",
     "++(*histogram2)[a];", "", "ScoresAtOnce.SameBitsAsThePlainSweep"),
    ("the pair that takes the sum in ulps into the next binade lost", "lib/engine/bulk_sum.cpp",
     "      chain(i, 1);\n", "", "FastEngine.SumsStartingAtAwkwardPlaces"),
    ("a quotient halfway between two ulps taken as whole ulps", "lib/engine/bulk_sum.cpp",
     "if (below == half) steps.exact = false;", "", "FastEngine.EveryStepInUlpsIsTheHardwaresAdd"),
    ("a count's statistical term served before it is worked out", "lib/engine/scores.cpp",
     "if (!known[count]) {", "if (known[count]) {", "Library.KnownScores"),
    ("a scan row of the wrong pair", "programs/korvella-scan/main.cpp",
     "tasks.push_back({&pair.first->path, &pair.second->path, pair.relative,",
     "tasks.push_back({&pair.first->path, &pair.first->path, pair.relative,",
     "Scan.TreesInEveryFormatGiveTheProgramsDigits"),
    ("scan rows sorted worst first", "programs/korvella-scan/rows/order.cpp",
     "if (order != 0) return order > 0;", "if (order != 0) return order < 0;",
     "Scan.TreesInEveryFormatGiveTheProgramsDigits"),
    ("a file of each directory skipped", "programs/korvella-scan/find/find.cpp",
     "std::sort(names.begin(), names.end());",
     "std::sort(names.begin(), names.end());\n    if (names.size() > 1) names.pop_back();",
     "Scan.TreesInEveryFormatGiveTheProgramsDigits"),
    ("the reference compared with itself", "programs/korvella-scan/main.cpp",
     "if (file.id == reference.id) return;", "",
     "Scan.TreesInEveryFormatGiveTheProgramsDigits"),
    ("a JSON name's odd byte lost", "programs/common/text/names.cpp",
     'AppendHex(out, "\\\\u", 0xDC00u + byte, 4);', 'out += "\\\\uFFFD";',
     "Scan.TreesInEveryFormatGiveTheProgramsDigits"),
    ("the progress line on a pipe", "programs/korvella-scan/main.cpp",
     "Console console(streaming, common::IsTerminal(common::Stream::kError));",
     "Console console(streaming, true);", "Scan.TreesInEveryFormatGiveTheProgramsDigits"),
    ("Python's scan sorted worst first", "python/korvella/_scan.py",
     "compared.sort(key=lambda row: _decimal_key(_ranked(row, rank)), reverse=True)",
     "compared.sort(key=lambda row: _decimal_key(_ranked(row, rank)))",
     "Python.ScanGivesTheProgramsRows"),
    ("the library's C++ seen from a plug-in", "lib/CMakeLists.txt",
     "\n                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)", ")",
     "Install.TheLibraryFoundByCMakeAndPkgConfigGivesTheProgramsDigits"),
    ("the progress total does not grow when file 1 is read again", "lib/library/korvella.cpp",
     "void Extend(std::uint64_t more) { total_ += more; }", "void Extend(std::uint64_t) {}",
     "Watch.TheTotalGrowsByWhatIsReadAgain"),
    ("the progress told at every read", "lib/library/korvella.cpp",
     "if (now < next_) return;", "(void)now;",
     "Watch.ProgressIsToldInOrderAtMostTenTimesASecondAndTheDigitsStay"),
    ("the stop not looked at while reading", "lib/library/korvella.cpp",
     "    if (watching.Stopped()) {\n      code = KORVELLA_ERROR_STOPPED;", 
     "    if (false) {\n      code = KORVELLA_ERROR_STOPPED;",
     "Watch.AStopRaisedByAnotherThreadEndsTheComparisonWithin100Ms"),
    ("the progress function's stop ignored", "lib/library/korvella.cpp",
     "if (answer != 0) stopped_ = true;", "(void)answer;",
     "Watch.TheProgressFunctionStopsTheComparison"),
    ("the progress function in the library's floating-point state", "lib/library/korvella.cpp",
     "      const korvella::CallersTurn turn(check);\n", "      (void)check;\n",
     "Watch.TheProgressFunctionRunsInTheCallersFloatingPointState"),
    ("Python's Ctrl+C raised where it is lost", "python/korvella/__init__.py",
     "            signal.signal(number, interrupted)", "            pass",
     "Python.TheModuleGivesTheProgramsDigits"),
    ("korvella-scan's interrupt does not stop the comparisons under way",
     "programs/korvella-scan/main.cpp", "korvella_stop_raise(interruptStop);", "",
     "Scan.AScanStopsWithin100Ms"),
    ("korvella-scan's progress line leaves out the file under way", "programs/korvella-scan/main.cpp",
     "return std::min(allBytes, bytesDone + inFlight);", "return bytesDone + 0 * inFlight;",
     "Scan.AScanStopsWithin100Ms"),
    ("korvella-scan reaches into the library by a relative include",
     "programs/korvella-scan/run/compare_all.cpp", '#include "run/compare_all.h"\n',
     '#include "run/compare_all.h"\n#include "../../../lib/platform/platform.h"\n',
     "Tree.EachPartIncludesOnlyWhatItMayUse"),
    ("korvella-scan's reference not checked before the walk", "programs/korvella-scan/main.cpp",
     "switch (scan_system::CheckReference(options.reference, error)) {",
     "switch (scan_system::Usable::kUsable) {",
     "Scan.TreesInEveryFormatGiveTheProgramsDigits"),
    ("korvella-scan compares a file again under a later PATH", "programs/korvella-scan/main.cpp",
     "if (file.id != scan_system::FileId{} && taken.count(id) != 0) continue;", "",
     "Scan.TreesInEveryFormatGiveTheProgramsDigits"),
    ("korvella-scan's progress line wider than the terminal", "programs/korvella-scan/run/console.cpp",
     "line_.ShowFitted({full, counted, count});", "line_.Show(full);",
     "Scan.TreesInEveryFormatGiveTheProgramsDigits"),
    ("the progress line reaches the terminal's last column",
     "programs/common/console/progress_line.cpp",
     "if (form.size() < columns) {", "if (form.size() <= columns) {",
     "ProgressLine.TheLongestFormThatFitsAndNeverTheLastColumn"),
    ("korvella-scan's share of the smaller file", "programs/korvella-scan/rows/order.cpp",
     "const Wide larger = std::max<Wide>(row.larger, row.scores.compared_length);",
     "const Wide larger = row.scores.compared_length;",
     "Scan.TreesInEveryFormatGiveTheProgramsDigits"),
    ("korvella-scan compares the files under --min-size", "programs/korvella-scan/main.cpp",
     "    if (file.size < options.minSize) return;\n", "",
     "Scan.TreesInEveryFormatGiveTheProgramsDigits"),
    ("Python rounds the share", "python/korvella/_scan.py",
     "digits = (rest * 10 ** 15) // larger", "digits = round(rest * 10 ** 15 / larger)",
     "Python.ScanGivesTheProgramsRows"),
    ("korvella-scan holds every row however few it shows", "programs/korvella-scan/rows/order.cpp",
     "  if (!keep_.top) {\n    rows_.push_back(std::move(row));",
     "  if (true) {\n    rows_.push_back(std::move(row));",
     "BestRows.HoldsTheBestTopRowsAloneAndGivesThemInOrder"),
    ("the library maps a block for each comparison and keeps the old ones",
     "lib/platform/errors.cpp",
     "if (unsigned char* const kept = slot.exchange(nullptr, std::memory_order_acquire)) {",
     "if (unsigned char* const kept = (slot.load(), nullptr)) {",
     "PageCache.KeepsWhatIsGivenBackForTheNextTake"),
    ("korvella-scan keeps one more than the best N", "programs/korvella-scan/rows/order.cpp",
     "    if (!better(row, rows_.front())) return;", "    if (better(row, rows_.front())) return;",
     "Scan.TreesInEveryFormatGiveTheProgramsDigits"),
    ("korvella-scan takes an empty file for a failure", "programs/korvella-scan/main.cpp",
     "if (row.EmptyFile() != 0) {\n          if (!options.skipEmpty) empties",
     "if (false) {\n          if (!options.skipEmpty) empties",
     "Scan.TreesInEveryFormatGiveTheProgramsDigits"),
    ("Python takes an empty file for a failure", "python/korvella/_scan.py",
     "if code == 1 and details.value & _FILE_EMPTY:", "if False:",
     "Python.ScanGivesTheProgramsRows"),
    ("Python's scan leaves the comparisons under way running at Ctrl+C",
     "python/korvella/_scan.py", "            stop.raise_and_wait()\n", "            pass\n",
     "Python.ScanGivesTheProgramsRows"),
    ("Python walks a single path's characters", "python/korvella/_scan.py",
     "given = [paths] if isinstance(paths, (str, bytes, os.PathLike)) else paths",
     "given = paths", "Python.ScanGivesTheProgramsRows"),
    ("Python takes a bool or a float for top", "python/korvella/_scan.py",
     "if isinstance(value, bool) or not isinstance(value, int):",
     "if False:", "Python.ScanGivesTheProgramsRows"),
    ("Python loads the library at import", "python/korvella/__init__.py",
     "_loaded: ctypes.CDLL | None = None\n", "_loaded: ctypes.CDLL | None = _load()\n",
     "Python.TheLibraryIsLoadedInTheDocumentedOrder"),
    ("Python's scan does not check its reference", "python/korvella/_scan.py",
     "    _checked_reference(reference_name)\n", "",
     "Python.ScanGivesTheProgramsRows"),
    ("the software type's operations carried by the x87's library", "lib/CMakeLists.txt",
     "  set(KORVELLA_EXTENDED_SOURCE extended/hardware.cpp)",
     "  set(KORVELLA_EXTENDED_SOURCE extended/hardware.cpp extended/soft_x87.cpp)",
     "Library.TheArchiveHoldsNothingOfTheProgram"),
    ("Python wraps only SIGINT's handler for the call", "python/korvella/__init__.py",
     "        for signum in signal.valid_signals():", "        for signum in (signal.SIGINT,):",
     "Python.TheModuleGivesTheProgramsDigits"),
    ("a set's pair missed: a file against the next but one", "programs/korvella-scan/run/all_pairs.cpp",
     "const std::size_t start = same ? line + 1 : 0;",
     "const std::size_t start = same ? line + 2 : 0;",
     "SetOfFiles.EachPairOnceWithTheLibrarysDigitsAndEachFileReadAsOftenAsStated"),
    ("a set's pair of files of different sizes compared with their whole counts",
     "programs/korvella-scan/run/all_pairs.cpp",
     "} else if (first.size == second.size && first.counts && second.counts) {",
     "} else if (first.counts && second.counts) {",
     "SetOfFiles.EachPairOnceWithTheLibrarysDigitsAndEachFileReadAsOftenAsStated"),
    ("the first side's counts given taken for both", "lib/library/korvella.cpp",
     "korvella::Counts(counts2, 256)};", "korvella::Counts(counts1, 256)};",
     "Library.ComparedWithCountsTheStatisticalScoreIsTheCounts"),
    ("a set's last batch of rows not handed over", "programs/korvella-scan/run/all_pairs.cpp",
     "          }\n          deliver();\n        },", "          }\n        },",
     "SetOfFiles.EachPairOnceWithTheLibrarysDigitsAndEachFileReadAsOftenAsStated"),
    ("a set's pair of two files from storage counted twice",
     "programs/korvella-scan/run/all_pairs.cpp",
     "if (other == large || (other < large && fromStorage[other])) continue;",
     "if (other == large || (false && fromStorage[other])) continue;",
     "SetOfFiles.EachPairOnceWithTheLibrarysDigitsAndEachFileReadAsOftenAsStated"),
    ("a set's file read again when the set fits", "programs/korvella-scan/run/all_pairs.cpp",
     "    pairsOfBlocks(plan.blocks[i], plan.blocks[i], true);",
     "    drop(plan.blocks[i]);\n    load(plan.blocks[i]);\n"
     "    pairsOfBlocks(plan.blocks[i], plan.blocks[i], true);",
     "SetOfFiles.EachPairOnceWithTheLibrarysDigitsAndEachFileReadAsOftenAsStated"),
    ("a group joined below the minimum", "programs/korvella-scan/main.cpp",
     "if (AtLeastMin(row, rank, options.keep)) groups.Join(first, second);",
     "groups.Join(first, second);", "Scan.SetsGiveEveryPairAndTheirGroups"),
    ("a picture's cell shows another pair", "programs/korvella-scan/rows/picture.cpp",
     "matrix.At(order[i], order[j]);", "matrix.At(order[i], j);",
     "Scan.SetsGiveEveryPairAndTheirGroups"),
    ("a picture's files in their own order, not by best match",
     "programs/korvella-scan/rows/picture.cpp",
     "if (!std::isnan(score) && score > best) best = score, next = file;",
     "if (!std::isnan(score) && score < best) best = score, next = file;",
     "Picture.AlikeFilesSideBySide"),
    ("the bound's distance along the unsigned byte values", "lib/engine/scores.cpp",
     "const auto value = static_cast<std::size_t>((rank + 128) & 0xFF);",
     "const auto value = static_cast<std::size_t>(rank);",
     "Library.TheBoundOfTwoHistogramsHoldsForEveryOrderOfTheirBytes"),
    ("a set's shortcut bounds a pair by the longer file's last bytes",
     "programs/korvella-scan/run/all_pairs.cpp",
     "CountBytes(second.bytes.Get(), first.size, leading);",
     "CountBytes(second.bytes.Get() + second.size - first.size, first.size, leading);",
     "SetOfFiles.TheShortcutKeepsExactlyTheRowsOfTheMinimum"),
    ("a set's shortcut measures the share by both sizes together",
     "programs/korvella-scan/run/all_pairs.cpp",
     "bound.larger = std::max(first.size, second.size);",
     "bound.larger = first.size + second.size;",
     "SetOfFiles.TheShortcutKeepsExactlyTheRowsOfTheMinimum"),
    ("Python's set bounds a pair by the longer file's last bytes", "python/korvella/_set.py",
     "counts1 = whole[a] if len(first) == length else _counts(first, length)",
     "counts1 = whole[a] if len(first) == length else _counts(first[-length:], length)",
     "Python.EveryPairOfASetGivesTheProgramsRows"),
    ("Python's set pairs a file with itself", "python/korvella/_set.py",
     "for b in tile.second[line + 1:] if tile.same else tile.second:",
     "for b in tile.second[line:] if tile.same else tile.second:",
     "Python.EveryPairOfASetGivesTheProgramsRows"),
    ("the pair counter's fields read the other way round", "lib/engine/pair_counter.h",
     "const Words2 lows{kLittle ? word2 : word1, 0};",
     "const Words2 lows{kLittle ? word1 : word2, 0};",
     "PairCounter.EachFilesHistogramAndTheDifferencesAsCounted"),
    ("korvella-scan opens a deep path whole", "programs/common/system/posix.cpp",
     "  if (path.size() < PATH_MAX) {", "  if (true) {",
     "Scan.TreesInEveryFormatGiveTheProgramsDigits"),
    ("a Windows name's pair of surrogates written as two lone ones",
     "programs/common/system/wide.cpp",
     "if (IsHighSurrogate(unit) && i + 1 < wide.size() && IsLowSurrogate(wide[i + 1])) {",
     "if (false && IsHighSurrogate(unit) && IsLowSurrogate(wide[i + 1])) {",
     "WideNames.EveryNameGoesThereAndBack"),
    ("a value over U+10FFFF taken as a Windows name", "programs/common/system/wide.cpp",
     "if (value < lowest || value > 0x10FFFF) return 0;",
     "if (value < lowest || value > 0x1FFFFF) return 0;",
     "WideNames.BytesThatNameNothingAreShownAsReplacements"),
    ("a map's window one pair too long", "lib/map/window_map.cpp",
     "std::min(window_, total_ - windowStart_)", "std::min(window_ + 1, total_ - windowStart_)",
     "WindowMap.WindowsAndRunsAreThePlainOnesHoweverThePairsAreCut"),
    ("the map's last window as long as the others", "lib/map/window_map.cpp",
     "std::min(window_, total_ - windowStart_)", "window_",
     "WindowMap.WindowsAndRunsAreThePlainOnesHoweverThePairsAreCut"),
    ("a range cut where a piece of windows ends", "lib/map/window_map.cpp",
     "if (runOpen_ && end - lastDiffering_ - 1 > join_)", "if (runOpen_ && end > 0)",
     "WindowMap.WindowsAndRunsAreThePlainOnesHoweverThePairsAreCut"),
    ("the map's join one pair short", "lib/map/window_map.cpp",
     "at - lastDiffering_ - 1 <= join_", "at - lastDiffering_ - 1 < join_",
     "Map.WindowsAndRangesAgainstKorvellaAndCmp"),
    ("the map's skip of file 1 applied to both", "lib/library/korvella.cpp",
     "if (held[i] != 0) start[i] = position + skips[i];",
     "if (held[i] != 0) start[i] = position + skips[0];",
     "Map.WindowsAndRangesAgainstKorvellaAndCmp"),
    ("the integer sort pads a score's units one place short",
     "programs/korvella-scan/rows/order.cpp", "digits < 15; ++digits", "digits < 14; ++digits",
     "SortAndKeep.TheIntegerSortGivesTheTextsOrder"),
    ("a window's equal start held back and never counted", "lib/library/korvella.cpp",
     "if (holding && heldBack != 0) {", "if (false && holding && heldBack != 0) {",
     "Map.WindowsAndRangesAgainstKorvellaAndCmp"),
    ("equal pairs passed over not counted among those fed", "lib/map/window_map.cpp",
     "  fed_ = end;\n", "",
     "WindowMap.EqualWindowsPassedOverGiveThePlainScores"),
]


def run(command, cwd, log):
    with open(log, "a") as out:
        out.write(f"$ {' '.join(map(str, command))}\n")
        out.flush()
        return subprocess.run(command, cwd=cwd, stdout=out, stderr=subprocess.STDOUT,
                              stdin=subprocess.DEVNULL).returncode


def failed_tests(build):
    listing = build / "Testing" / "Temporary" / "LastTestsFailed.log"
    if not listing.exists():
        return []
    return [line.split(":", 1)[1].strip() for line in listing.read_text().splitlines() if ":" in line]


def test_targets(build):
    """Each test's name and the build target it runs: its program when the build
    makes it, or None (everything) for a script."""
    listing = json.loads(subprocess.run(["ctest", "--test-dir", str(build), "--show-only=json-v1"],
                                        check=True, capture_output=True, text=True).stdout)
    targets = {}
    for test in listing["tests"]:
        command = test.get("command") or [""]
        program = pathlib.Path(command[0])
        inside = program.is_absolute() and build.resolve() in program.resolve().parents
        targets[test["name"]] = program.name if inside else None
    return targets


def exactly(name):
    return "^" + re.escape(name) + "$"


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--only", action="append", default=[], help="a mutant's name (repeatable)")
    places = parser.add_mutually_exclusive_group()
    places.add_argument("--keep", help="scratch directory to use and keep")
    places.add_argument("--build", help="a configured build of this tree; plant in the tree itself")
    parser.add_argument("--tested", action="store_true",
                        help="with --build: DIR's whole suite has just passed")
    parser.add_argument("--repeat", type=int, default=0,
                        help="run each mutant's named test this many times, all must fail")
    args = parser.parse_args()
    if args.tested and not args.build:
        parser.error("--tested goes with --build")
    source = pathlib.Path(__file__).resolve().parents[2]
    chosen = [m for m in MUTANTS if not args.only or m[0] in args.only]
    # A file put back is compiled again with the next fault's: one file's faults
    # one after another (in the table's order) compile it once each, not twice.
    chosen.sort(key=lambda m: m[1])
    if len(chosen) != (len(args.only) or len(MUTANTS)):
        sys.exit("unknown mutant in --only")
    # A stop from outside puts the planted file back too.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit("stopped"))

    if args.build:
        tree, build = source, pathlib.Path(args.build).resolve()
        scratch = build / "mutants"
        scratch.mkdir(exist_ok=True)
        log = scratch / "log.txt"
        log.write_text("")
    else:
        scratch = pathlib.Path(args.keep or tempfile.mkdtemp(prefix="korvella-mutants-"))
        tree = scratch / "tree"
        build = scratch / "build"
        log = scratch / "log.txt"
        files = subprocess.run(["git", "ls-files", "-z"], cwd=source, check=True,
                               capture_output=True).stdout.decode().split("\0")
        for name in filter(None, files):
            target = tree / name
            target.parent.mkdir(parents=True, exist_ok=True)
            # A kept copy is refreshed where it differs, with a new time, so that the
            # build sees every change (a mutant put back included).
            if not target.exists() or target.read_bytes() != (source / name).read_bytes():
                shutil.copyfile(source / name, target)
        configure = ["cmake", "-S", str(tree), "-B", str(build), "-G", "Ninja",
                     "-DCMAKE_BUILD_TYPE=RelWithDebInfo", "-DKORVELLA_BENCHMARKS=OFF"]
        if run(configure, tree, log) != 0:
            sys.exit("the unmutated tree does not configure")
    print(f"mutants built in {build} (log: {log})", flush=True)
    ctest = ["ctest", "--test-dir", str(build), "--timeout", "300"]
    if run(["cmake", "--build", str(build)], tree, log) != 0:
        sys.exit("the unmutated tree does not build")
    targets = test_targets(build)
    unknown = sorted({m[4] for m in chosen} - targets.keys())
    if unknown:
        sys.exit(f"named tests that the build does not have: {', '.join(unknown)}")
    # The named tests pass unmutated, or their failing says nothing; a scratch
    # build runs the whole suite once, as CI's own build has.
    killers = sorted({m[4] for m in chosen})
    if not args.build:
        if run(ctest + ["-j2"], tree, log) != 0:
            sys.exit(f"the unmutated tree fails its tests: {failed_tests(build)}")
    elif not args.tested and \
            run(ctest + ["-j2", "-R", "|".join(map(exactly, killers))], tree, log) != 0:
        sys.exit(f"the named tests fail unmutated: {failed_tests(build)}")

    survivors = []
    try:
        for name, path, before, after, killer in chosen:
            verdict, note, seconds = plant(tree, build, log, ctest, targets, args.repeat,
                                           path, before, after, killer)
            if verdict != "killed":
                survivors.append(name)
            print(f"{verdict:9} {name} ({seconds:.0f} s) {note}", flush=True)
    finally:
        if args.build:
            # The build matches the tree again for whoever uses it next.
            run(["cmake", "--build", str(build)], tree, log)

    if not args.keep and not args.build:
        shutil.rmtree(scratch, ignore_errors=True)
    if survivors:
        print(f"{len(survivors)} of {len(chosen)} mutants not killed: {', '.join(survivors)}")
        return 1
    print(f"every mutant killed ({len(chosen)})")
    return 0


def plant(tree, build, log, ctest, targets, repeat, path, before, after, killer):
    """Plants one fault, and returns the verdict, what caught it and the seconds taken."""
    file = tree / path
    text = file.read_text()
    if text.count(before) != 1:
        return "STALE", f"the text to mutate is not in {path} exactly once", 0
    started = time.monotonic()
    target = targets[killer]
    build_killer = ["cmake", "--build", str(build)] + (["--target", target] if target else [])
    named = ctest + ["-R", exactly(killer)]
    try:
        file.write_text(text.replace(before, after))
        if run(build_killer, tree, log) != 0:
            verdict, note = "STALE", "(does not build: no fault to catch)"
        elif repeat:
            failures = sum(run(named, tree, log) != 0 for _ in range(repeat))
            verdict = "killed" if failures == repeat else "UNSURE"
            note = f"{killer} failed {failures} of {repeat}"
        elif run(named, tree, log) != 0:
            verdict, note = "killed", killer
        elif run(["cmake", "--build", str(build)], tree, log) == 0 and \
                run(ctest + ["-j2", "--stop-on-failure"], tree, log) != 0:
            # Caught, but not by the test named for it: the table wants mending.
            verdict, note = "killed", f"not by {killer} but by {', '.join(failed_tests(build))}"
        else:
            verdict, note = "SURVIVED", ""
    finally:
        file.write_text(text)
    return verdict, note, time.monotonic() - started


if __name__ == "__main__":
    sys.exit(main())
