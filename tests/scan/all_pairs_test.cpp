// Every pair of a set: how the set is cut into blocks, that each pair is counted
// once with the library's own digits however it is cut, how often each file is
// read, and the groups.
#include "run/all_pairs.h"

#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "rows/order.h"
#include "system/system.h"

namespace korvella::scan {
namespace {

TEST(AllPairs, TheSetCutIntoBlocksOfHalfTheBudget) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> sizes;
    std::uint64_t budget;
    std::vector<std::vector<std::size_t>> blocks;
    std::vector<std::size_t> fromStorage;
  };
  const Case cases[] = {
      {"all held", {10, 20, 30}, 1000, {{0, 1, 2}}, {}},
      {"the budget exactly: held together", {500, 500}, 1000, {{0, 1}}, {}},
      {"one byte over the budget: blocks of half", {250, 251, 500}, 1000, {{0}, {1}, {2}}, {}},
      {"blocks filled in order", {200, 300, 400, 101}, 1000, {{0, 1}, {2}, {3}}, {}},
      {"a file over half from storage", {100, 501, 100}, 1000, {{0, 2}}, {1}},
      {"empty files take no room", {0, 500, 0}, 1000, {{0, 1, 2}}, {}},
      {"nothing held", {5, 6}, 1, {}, {0, 1}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<std::string> names(c.sizes.size());
    std::vector<SetFile> files;
    for (std::size_t i = 0; i < c.sizes.size(); ++i) files.push_back({&names[i], c.sizes[i]});
    const SetPlan plan = PlanSet(files, c.budget);
    EXPECT_EQ(plan.blocks, c.blocks);
    EXPECT_EQ(plan.fromStorage, c.fromStorage);
  }
}

// qemu-user keeps a guest's unmapped ranges reserved, so /proc sees them still
// mapped: what goes back to the system is counted natively.
#ifdef KORVELLA_TESTS_EMULATED
constexpr bool kMappingsSeen = false;
#else
constexpr bool kMappingsSeen = true;
#endif

// Memory for a file's bytes, of sizes about a large page's (2 MiB): it holds its
// last byte, and all of it goes back to the system. Where /proc tells how much the
// process has mapped, the blocks mapped and cut to a boundary leave nothing behind
// (the heap's, under AddressSanitizer, stay mapped a while).
TEST(FileMemory, EverySizeHoldsItsBytesAndIsGivenBackWhole) {
  const auto holds = [](std::uint64_t size) {
    unsigned char* const bytes = scan_system::TakeMemory(size);
    ASSERT_NE(bytes, nullptr) << size << " bytes";
    bytes[0] = 1;
    bytes[size - 1] = 2;
    EXPECT_EQ(bytes[size - 1], 2) << size << " bytes";
    scan_system::GiveBackMemory(bytes, size);
  };
  for (const std::uint64_t size : {1, 4096, (2 << 20) - 1}) holds(size);
  const auto mappedPages = [] {
    std::ifstream statm("/proc/self/statm");
    std::int64_t pages = -1;
    statm >> pages;
    return pages;
  };
  const std::int64_t before = mappedPages();
  for (int round = 0; round < 100; ++round) {
    for (const std::uint64_t size : {2 << 20, (2 << 20) + 1, (16 << 20) + 1}) holds(size);
  }
  if (kMappingsSeen && before >= 0) {
    // A trimming left behind is at least a page a block: 300 pages.
    EXPECT_LT(mappedPages() - before, 100);
  }
}

class SetOfFiles : public ::testing::Test {
 protected:
  void SetUp() override {
    directory_ =
        std::filesystem::temp_directory_path() /
        ("korvella-set-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
         ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(directory_);
    // Sizes about the blocks' edges; two alike, one a prefix, one empty.
    // Three over 1 MiB, whose pairs are counted in pieces.
    const std::size_t sizes[] = {3000, 3000, 1000,          4096,          0,
                                 2500, 3001, (3 << 19) + 3, (1 << 20) + 5, (1 << 20) + 1};
    for (std::size_t i = 0; i < std::size(sizes); ++i) {
      std::string bytes(sizes[i], '\0');
      std::uint32_t x = 7 + static_cast<std::uint32_t>(i % 2);
      for (char& byte : bytes) {
        x = x * 1664525u + 1013904223u;
        byte = static_cast<char>(x >> 24);
      }
      if (i == 2 || i == 6) bytes.replace(0, 1000, Bytes(0).substr(0, 1000));
      bytes_.push_back(bytes);
      paths_.push_back((directory_ / ("f" + std::to_string(i))).string());
      std::ofstream(paths_.back(), std::ios::binary) << bytes;
    }
    for (std::size_t i = 0; i < paths_.size(); ++i) files_.push_back({&paths_[i], sizes[i]});
  }
  void TearDown() override { std::filesystem::remove_all(directory_); }

  const std::string& Bytes(std::size_t i) const { return bytes_[i]; }

  // Every pair's row by (first, second), each given once, and how many files were read.
  std::map<std::pair<std::size_t, std::size_t>, Row> Compare(std::uint64_t budget, unsigned jobs,
                                                             std::uint64_t& reads) {
    std::map<std::pair<std::size_t, std::size_t>, Row> rows;
    const SetCalls calls{[&](std::size_t a, std::size_t b, Row&& row) {
                           EXPECT_LT(a, b);
                           EXPECT_TRUE(rows.emplace(std::pair(a, b), std::move(row)).second)
                               << "pair " << a << ", " << b << " given twice";
                         },
                         [](std::size_t file, const std::string& words) {
                           ADD_FAILURE() << "file " << file << " refused: " << words;
                         },
                         [](std::uint64_t) {}, nullptr, nullptr};
    reads = 0;
    CompareEveryPair(files_, budget, jobs, nullptr, calls, &reads);
    return rows;
  }

  std::filesystem::path directory_;
  std::vector<std::string> bytes_;
  std::vector<std::string> paths_;
  std::vector<SetFile> files_;
};

TEST_F(SetOfFiles, EachPairOnceWithTheLibrarysDigitsAndEachFileReadAsOftenAsStated) {
  struct Case {
    const char* name;
    std::uint64_t budget;
    unsigned jobs;
  };
  const Case cases[] = {
      {"the set held whole", 1 << 22, 2},
      {"blocks of the small files, then of each large one", (3 << 20) + 6, 2},
      {"blocks of about one file", 8200, 3},
      {"blocks of two or three files", 14000, 1},
      {"some from storage", 6001, 2},
      {"all from storage", 1, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t reads = 0;
    const auto rows = Compare(c.budget, c.jobs, reads);
    ASSERT_EQ(rows.size(), PairsOf(paths_.size()));
    for (const auto& [pair, row] : rows) {
      SCOPED_TRACE("pair " + std::to_string(pair.first) + ", " + std::to_string(pair.second));
      EXPECT_EQ(row.name, paths_[pair.first]);
      EXPECT_EQ(row.name2, paths_[pair.second]);
      korvella_scores scores{};
      int details = 0;
      const int code = korvella_compare_files(paths_[pair.first].c_str(),
                                              paths_[pair.second].c_str(), &scores, &details);
      EXPECT_EQ(row.code, code);
      EXPECT_EQ(row.details, details);
      EXPECT_STREQ(row.scores.average, scores.average);
      EXPECT_STREQ(row.scores.precise, scores.precise);
      EXPECT_STREQ(row.scores.statistical, scores.statistical);
      EXPECT_EQ(row.scores.compared_length, scores.compared_length);
      if (code == 0) {
        EXPECT_EQ(row.larger, std::max(Bytes(pair.first).size(), Bytes(pair.second).size()));
      }
    }
    // A file of the i-th block is read once as the first block and once beside
    // each block before it: once each when the set is held whole.
    const SetPlan plan = PlanSet(files_, c.budget);
    std::uint64_t expected = 0;
    for (std::size_t i = 0; i < plan.blocks.size(); ++i)
      expected += (i + 1) * plan.blocks[i].size();
    EXPECT_EQ(reads, expected);
    EXPECT_LE(plan.blocks.size(), plan.ReadsAtMost());
    if (plan.blocks.size() == 1 && plan.fromStorage.empty()) {
      EXPECT_EQ(reads, paths_.size());
    }
  }
}

// The rows kept at a minimum, with the shortcut or without, by (first, second);
// `passed` counts the pairs the shortcut passed over.
std::map<std::pair<std::size_t, std::size_t>, std::string> KeptRows(
    const std::vector<SetFile>& files, std::uint64_t budget, SortKey key, const Keep& keep,
    bool shortcut, std::uint64_t& passed) {
  std::map<std::pair<std::size_t, std::size_t>, std::string> kept;
  std::uint64_t given = 0;
  passed = 0;
  const SetCalls calls{[&](std::size_t a, std::size_t b, Row&& row) {
                         ++given;
                         if (row.Compared() && AtLeastMin(row, key, keep)) {
                           kept[{a, b}] = std::string(row.scores.average) + " " +
                                          row.scores.precise + " " + row.scores.statistical;
                         }
                       },
                       [](std::size_t file, const std::string& words) {
                         ADD_FAILURE() << "file " << file << " refused: " << words;
                       },
                       [](std::uint64_t) {},
                       shortcut ? std::function<bool(const Row&)>([&](const Row& bound) {
                         return AtLeastMin(bound, key, keep);
                       })
                                : nullptr,
                       [&](std::uint64_t count) { passed += count; }};
  CompareEveryPair(files, budget, 2, nullptr, calls);
  EXPECT_EQ(given + passed, PairsOf(files.size())) << "a pair neither counted nor passed over";
  return kept;
}

TEST_F(SetOfFiles, TheShortcutKeepsExactlyTheRowsOfTheMinimum) {
  // Files whose byte histograms differ (few values, runs, one value) and some whose
  // histograms are alike but whose bytes are not (one in another order), of
  // sizes that make either file of a pair the longer one.
  std::vector<std::string> names;
  std::vector<std::string> contents;
  const auto add = [&](std::string bytes) { contents.push_back(std::move(bytes)); };
  std::string text;
  std::uint32_t x = 3;
  for (int i = 0; i < 5000; ++i) {
    x = x * 1664525u + 1013904223u;
    text += static_cast<char>('a' + (x >> 24) % 26);
  }
  add(std::string(2500, 'a') + std::string(1000, 'z'));  // the start of a later one
  add(text);
  add(std::string(text.rbegin(), text.rend()));  // the same histogram
  add(text.substr(0, 3000) + std::string(2000, 'e'));
  add(text.substr(0, 4000));  // a prefix: the shorter of its pairs
  std::string moved = text;
  for (char& byte : moved) byte = static_cast<char>(byte + 2);
  add(moved);
  add(Bytes(0).substr(0, 4500));  // every value
  add(Bytes(1));
  add(std::string(6000, '\0'));
  add(std::string(2500, 'a') + std::string(2500, 'z'));
  for (std::size_t i = 0; i < contents.size(); ++i) {
    names.push_back((directory_ / ("s" + std::to_string(i))).string());
    std::ofstream(names.back(), std::ios::binary) << contents[i];
  }
  std::vector<SetFile> files;
  for (std::size_t i = 0; i < names.size(); ++i) files.push_back({&names[i], contents[i].size()});
  struct Case {
    const char* name;
    SortKey key;
    Keep keep;
    std::uint64_t budget;
    bool skips;  // some pair is passed over
  };
  const Case cases[] = {
      {"average at least 60", SortKey::kAverage, {"60", {}, {}}, 1 << 20, true},
      {"average at least 90, in blocks", SortKey::kAverage, {"90", {}, {}}, 12000, true},
      {"precise at least 50", SortKey::kPrecise, {"50", {}, {}}, 1 << 20, true},
      {"statistical at least 99.5", SortKey::kStatistical, {"99.5", {}, {}}, 1 << 20, true},
      {"a share of 80", SortKey::kAverage, {{}, "80", {}}, 1 << 20, true},
      {"average at least 0: nothing passed over", SortKey::kAverage, {"0", {}, {}}, 1 << 20, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::uint64_t passed = 0, none = 0;
    const auto with = KeptRows(files, c.budget, c.key, c.keep, true, passed);
    const auto without = KeptRows(files, c.budget, c.key, c.keep, false, none);
    EXPECT_EQ(with, without);
    EXPECT_EQ(none, 0u);
    EXPECT_EQ(passed > 0, c.skips) << passed << " passed over";
    EXPECT_FALSE(with.empty());
  }
}

TEST(AllPairs, GroupsAreJoinedTransitivelyLargestFirst) {
  struct Case {
    const char* name;
    std::size_t files;
    std::vector<std::pair<std::size_t, std::size_t>> joined;
    std::vector<std::vector<std::size_t>> groups;
    std::vector<std::size_t> alone;
  };
  const Case cases[] = {
      {"none joined", 3, {}, {}, {0, 1, 2}},
      {"a chain is one group", 5, {{3, 4}, {1, 3}}, {{1, 3, 4}}, {0, 2}},
      {"the larger group first", 6, {{0, 1}, {2, 3}, {3, 5}}, {{2, 3, 5}, {0, 1}}, {4}},
      {"of two the same size, the one whose first file comes first",
       4,
       {{3, 1}, {2, 0}},
       {{0, 2}, {1, 3}},
       {}},
      {"joined twice over", 3, {{0, 1}, {1, 2}, {0, 2}, {2, 0}}, {{0, 1, 2}}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Groups groups(c.files);
    for (const auto& [a, b] : c.joined) groups.Join(a, b);
    const Groups::Result result = groups.Gather([](std::size_t a, std::size_t b) { return a < b; });
    EXPECT_EQ(result.groups, c.groups);
    EXPECT_EQ(result.alone, c.alone);
  }
}

}  // namespace
}  // namespace korvella::scan
