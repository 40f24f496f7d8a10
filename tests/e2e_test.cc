// Runs the meridex binary on every case folder under tests/e2e and compares
// its exit status, its standard output and the files it leaves behind with
// the folder's expectations, byte for byte. The folder format is described
// in tests/e2e/README.md.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "run_binary.h"

namespace meridex {

namespace {



/// Entries of a case folder that describe the run instead of being its input.
bool is_control_entry(const std::string& name) {
  return name == "args" || name == "expected" || name == "stdout" || name == "status";
}

/// Every regular file below `root`, keyed by its path relative to `root`.
std::map<std::string, std::string> files_below(const fs::path& root) {
  std::map<std::string, std::string> files;
  if (!fs::is_directory(root)) return files;
  for (const fs::directory_entry& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file())
      files[fs::relative(entry.path(), root).generic_string()] = read_file(entry.path());
  }
  return files;
}

/// The case folders, sorted by name.
std::vector<std::string> case_names() {
  std::vector<std::string> names;
  std::error_code ec;
  for (const fs::directory_entry& entry : fs::directory_iterator(MERIDEX_E2E_DIR, ec)) {
    if (entry.is_directory()) names.push_back(entry.path().filename().string());
  }
  std::sort(names.begin(), names.end());
  return names;
}

/// One argument per line. A line end after the last argument is optional,
/// so an empty file gives no argument and a file holding one line end gives
/// one empty argument.
std::vector<std::string> split_args(const std::string& text) {
  std::vector<std::string> args;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    args.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return args;
}

/// Shows bytes as a C-like string literal, so that line ends, carriage
/// returns, tabs and NUL bytes are visible in a failure message.
std::string escape(const std::string& bytes) {
  std::string out = "\"";
  for (char byte : bytes) {
    const auto c = static_cast<unsigned char>(byte);
    switch (c) {
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '"':
        out += "\\\"";
        break;
      default:
        if (c < 32 || c > 126) {
          char hex[5];
          snprintf(hex, sizeof hex, "\\x%02x", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

/// Escaped view of `bytes` around `offset`; long texts are cut to a window
/// so that a difference deep in a big file stays readable.
std::string window(const std::string& bytes, size_t offset) {
  constexpr size_t kBefore = 120, kAfter = 240;
  if (bytes.size() <= kBefore + kAfter) return escape(bytes);
  size_t from = offset > kBefore ? offset - kBefore : 0;
  size_t to = std::min(bytes.size(), offset + kAfter);
  return (from > 0 ? "..." : "") + escape(bytes.substr(from, to - from)) +
         (to < bytes.size() ? "..." : "");
}

/// Empty when the two texts are equal; otherwise a description of where
/// they first differ, with both texts escaped.
std::string difference(const std::string& what, const std::string& expected,
                       const std::string& actual) {
  if (expected == actual) return "";
  size_t offset = 0;
  while (offset < expected.size() && offset < actual.size() && expected[offset] == actual[offset])
    ++offset;
  const auto line = 1 + static_cast<size_t>(std::count(
                            expected.begin(), expected.begin() + static_cast<long>(offset), '\n'));
  std::ostringstream message;
  message << what << " differs at byte " << offset << " (line " << line << ")\n  expected ("
          << expected.size() << " bytes): " << window(expected, offset) << "\n  actual   ("
          << actual.size() << " bytes): " << window(actual, offset);
  return message.str();
}




class EndToEnd : public testing::TestWithParam<std::string> {};

/// Runs one case with `extra` arguments before the case's own and checks
/// everything the case expects.
void check_case(const fs::path& case_dir, const std::vector<std::string>& extra) {
  TempDir temp;
  ASSERT_FALSE(temp.path.empty()) << "cannot create a temporary directory";
  fs::path work = temp.path / "case";
  fs::create_directory(work);
  for (const fs::directory_entry& entry : fs::directory_iterator(case_dir)) {
    std::string name = entry.path().filename().string();
    if (!is_control_entry(name))
      fs::copy(entry.path(), work / name, fs::copy_options::recursive);
  }
  const std::map<std::string, std::string> inputs = files_below(work);

  std::vector<std::string> args = {"scene"};
  if (fs::exists(case_dir / "args")) args = split_args(read_file(case_dir / "args"));
  args.insert(args.begin(), extra.begin(), extra.end());
  int want_status = 0;
  if (fs::exists(case_dir / "status")) want_status = std::stoi(read_file(case_dir / "status"));
  std::string want_out;
  if (fs::exists(case_dir / "stdout")) want_out = read_file(case_dir / "stdout");
  const std::map<std::string, std::string> want_files = files_below(case_dir / "expected");

  RunResult run = run_binary(work, args);

  if (!run.exited)
    ADD_FAILURE() << "the run was ended by signal " << run.status << " (" << strsignal(run.status)
                  << ")";
  else
    EXPECT_EQ(want_status, run.status) << "exit status";
  std::string diff = difference("standard output", want_out, run.out);
  if (!diff.empty()) ADD_FAILURE() << diff;

  // Every expected file must be there with its bytes (an input of the same
  // name must have been overwritten); any other file must be an unchanged
  // input.
  const std::map<std::string, std::string> after = files_below(work);
  for (const auto& [name, bytes] : want_files) {
    auto found = after.find(name);
    if (found == after.end()) {
      ADD_FAILURE() << "expected file " << name << " was not written";
      continue;
    }
    diff = difference("file " + name, bytes, found->second);
    if (!diff.empty()) ADD_FAILURE() << diff;
  }
  for (const auto& [name, bytes] : after) {
    if (want_files.count(name)) continue;
    auto input = inputs.find(name);
    if (input == inputs.end()) {
      ADD_FAILURE() << "unexpected file " << name << " was written: " << window(bytes, 0);
      continue;
    }
    diff = difference("input file " + name, input->second, bytes);
    if (!diff.empty()) ADD_FAILURE() << diff << " (input files must be left as they are)";
  }
  for (const auto& [name, bytes] : inputs) {
    if (!after.count(name) && !want_files.count(name))
      ADD_FAILURE() << "input file " << name << " was removed";
  }
}

TEST_P(EndToEnd, Run) {
  ASSERT_TRUE(fs::exists(MERIDEX_BINARY)) << "no binary at " << MERIDEX_BINARY;
  check_case(fs::path(MERIDEX_E2E_DIR) / GetParam(), {});
}

// What the options add goes elsewhere: with a value table asked for (outside
// the case's folder) standard output, the frames and the status stay the
// same.
TEST_P(EndToEnd, SameWithValueTable) {
  TempDir table;
  check_case(fs::path(MERIDEX_E2E_DIR) / GetParam(), {"--values", (table.path / "values.csv").string()});
}

/// Test names follow the folder names; GoogleTest allows only letters,
/// digits and "_" there.
std::string case_test_name(const testing::TestParamInfo<std::string>& info) {
  std::string name = info.param;
  for (char& c : name) {
    if (!isalnum(static_cast<unsigned char>(c)) && c != '_') c = '_';
  }
  return name;
}

INSTANTIATE_TEST_SUITE_P(Cases, EndToEnd, testing::ValuesIn(case_names()), case_test_name);
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(EndToEnd);

}  // namespace

}  // namespace meridex
