/*
 * Builds the job page's texts and keeps them, and the motion cache, on disk. status_script and
 * values_script turn a PageStatus and the value table into scripts that each set one global, using
 * small JSON writers, and page_html fills the template. JobPage keeps the last text written to
 * each file and writes only when it differs; tick allows at most one status write per quarter
 * second. MotionCache remembers each frame's difference by the identities of its two images.
 */
#include "render/page.h"

#include <sys/stat.h>

#include <cerrno>
#include <charconv>
#include <cmath>
#include <sstream>

#include "driver/paths.h"
#include "render/failure.h"
#include "render/hash.h"
#include "render/motion.h"

namespace meridex {

// src/render/page.html, put into the build by CMake.
extern const char PAGE_TEMPLATE[];

namespace {

void add_string(std::string& out, std::string_view text) {
  out += '"';
  for (const char c : text) {
    const auto byte = static_cast<unsigned char>(c);
    if (c == '"' || c == '\\') {
      out += '\\';
      out += c;
    } else if (c == '\n') {
      out += "\\n";
    } else if (byte < 0x20 || c == '<') {
      // "<" too, so that no text can close a script element.
      char code[8];
      std::snprintf(code, sizeof code, "\\u%04x", byte);
      out += code;
    } else {
      out += c;
    }
  }
  out += '"';
}

// A figure to three decimals, as the record writes seconds (so that a time
// read back from it is written the same); null when unknown.
void add_number(std::string& out, double value) {
  // The negated test also catches NaN, so a negative or NaN figure is null; 1.5 is written as
  // 1.500.
  if (!(value >= 0) || !std::isfinite(value)) {
    out += "null";
    return;
  }
  char text[32];
  const auto end = std::to_chars(text, text + sizeof text, value, std::chars_format::fixed, 3).ptr;
  out.append(text, end);
}

template <typename T, typename Add>
void add_list(std::string& out, const std::vector<T>& items, Add add) {
  out += '[';
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += ',';
    add(out, items[i]);
  }
  out += ']';
}

// Indexed by PageState's value, so the names must stay in the enum's order.
constexpr const char* STATE_NAMES[] = {"waiting", "rendering", "done", "failed", "copied"};

// The characters a root's name keeps in a URL; the rest are %-escaped.
std::string url_escaped(const std::string& name) {
  std::string out;
  for (const char c : name) {
    const auto byte = static_cast<unsigned char>(c);
    // Unreserved URL characters pass; every other byte becomes %XX in upper-case hex, so "my run"
    // gives "my%20run".
    if (std::isalnum(byte) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += c;
    } else {
      char code[4];
      std::snprintf(code, sizeof code, "%%%02X", byte);
      out += code;
    }
  }
  return out;
}

std::string html_escaped(const std::string& text) {
  std::string out;
  for (const char c : text) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&quot;"; break;
      default: out += c;
    }
  }
  return out;
}

// The search resumes after the text just put in, so a replacement that contains the pattern is not
// replaced again, and the loop ends.
void replace_all(std::string& text, std::string_view what, const std::string& by) {
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + by.size()))
    text.replace(at, what.size(), by);
}

}  // namespace

PageCounts count_states(const PageStatus& status) {
  PageCounts counts;
  for (const PageFrame& frame : status.frames) {
    switch (frame.state) {
      case PageState::WAITING: ++counts.waiting; break;
      case PageState::RENDERING: ++counts.rendering; break;
      case PageState::DONE: ++counts.done; break;
      case PageState::FAILED: ++counts.failed; break;
      case PageState::COPIED: ++counts.copied; break;
    }
  }
  return counts;
}

// known and its count cover frames with a time from any run. finished covers only frames done in
// this run, whose pace is the one measured.
double time_left(const PageStatus& status) {
  double known = 0, finished = 0;
  std::int64_t known_count = 0;
  for (const PageFrame& frame : status.frames) {
    if (frame.seconds < 0) continue;
    known += frame.seconds;
    ++known_count;
    if (frame.this_run && frame.state == PageState::DONE) finished += frame.seconds;
  }
  // When finished is positive, some frame had a time, so known_count is at least 1 for the mean
  // below.
  if (finished <= 0 || status.frames_elapsed <= 0) return -1;
  const double mean = known / static_cast<double>(known_count);
  double to_go = 0;
  for (const PageFrame& frame : status.frames)
    if (frame.state == PageState::WAITING || frame.state == PageState::RENDERING)
      to_go += frame.seconds >= 0 ? frame.seconds : mean;
  // For example, 10 recorded seconds finished in 5 wall seconds is half a wall second per recorded
  // second, so 40 recorded seconds still to go gives 20.
  return to_go * status.frames_elapsed / finished;
}

// elapsed and left appear only while running, round only when watching, and size only when both
// sides are known; otherwise those keys are absent.
std::string status_script(const PageStatus& status) {
  std::string out = "meridex_status = {\"root\":";
  add_string(out, status.root);
  out += ",\"pad\":" + std::to_string(status.pad);
  out += ",\"fps\":" + std::to_string(status.fps);
  out += ",\"running\":";
  out += status.running ? "true" : "false";
  if (status.running) {
    out += ",\"elapsed\":";
    add_number(out, status.elapsed);
    out += ",\"left\":";
    add_number(out, time_left(status));
  }
  if (status.watching) out += ",\"round\":" + std::to_string(status.round);
  out += ",\"preview\":";
  out += status.preview ? "true" : "false";
  if (status.width > 0 && status.height > 0)
    out += ",\"size\":[" + std::to_string(status.width) + "," + std::to_string(status.height) + "]";
  out += ",\"plot\":";
  out += status.plot ? "true" : "false";
  out += ",\"plot_stamp\":";
  add_string(out, status.plot_stamp);
  out += ",\"plot_axes\":";
  add_list(out, status.plot_axes, [](std::string& to, const std::pair<double, double>& axis) {
    char text[64];
    std::snprintf(text, sizeof text, "[%.5f,%.5f]", axis.first, axis.second);
    to += text;
  });
  out += ",\"values\":";
  add_string(out, status.values);
  const PageCounts counts = count_states(status);
  out += ",\"counts\":{\"done\":" + std::to_string(counts.done) + ",\"copied\":" + std::to_string(counts.copied) +
         ",\"rendering\":" + std::to_string(counts.rendering) + ",\"waiting\":" + std::to_string(counts.waiting) +
         ",\"failed\":" + std::to_string(counts.failed) + "}";
  // A frame a line: [state, where, seconds, motion, image stamp].
  out += ",\"frames\":[\n";
  // One frame per line in frame order, so an index in the array is the frame number.
  for (std::size_t k = 0; k < status.frames.size(); ++k) {
    const PageFrame& frame = status.frames[k];
    out += k == 0 ? "[" : ",\n[";
    add_string(out, STATE_NAMES[static_cast<int>(frame.state)]);
    out += ',';
    add_string(out, frame.where);
    out += ',';
    add_number(out, frame.seconds);
    out += ',';
    add_number(out, frame.motion);
    out += ',';
    add_string(out, frame.image_stamp);
    out += ']';
  }
  out += "],\n\"failures\":";
  add_list(out, status.failures, [](std::string& to, const FailureGroup& group) {
    to += "{\"reason\":";
    add_string(to, group.reason);
    to += ",\"headline\":";
    add_string(to, group.headline);
    to += ",\"lines\":";
    add_list(to, group.lines, add_string);
    // The frames are sorted so frame_ranges gets them in order; first is the lowest frame, or 0
    // for a group with none.
    std::vector<std::int64_t> frames = group.frames;
    std::sort(frames.begin(), frames.end());
    to += ",\"frames\":";
    add_string(to, frame_ranges(frames));
    to += ",\"first\":" + std::to_string(frames.empty() ? 0 : frames.front()) + "}";
  });
  out += ",\n\"warnings\":";
  add_list(out, status.warnings, add_string);
  out += "};\n";
  return out;
}

// Splits lines at every comma with no quoting: "a,,b" gives three cells, the middle one empty, and
// an empty line gives one empty cell. Dropping a trailing carriage return makes CRLF tables read
// the same.
std::string values_script(const std::string& table) {
  std::string out = "meridex_values = [";
  std::istringstream lines(table);
  std::string line;
  for (bool first = true; std::getline(lines, line); first = false) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    std::vector<std::string> cells;
    for (std::size_t at = 0;;) {
      const std::size_t comma = line.find(',', at);
      cells.push_back(line.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
      if (comma == std::string::npos) break;
      at = comma + 1;
    }
    out += first ? "\n" : ",\n";
    add_list(out, cells, add_string);
  }
  out += "];\n";
  return out;
}

// The two file names are URL-escaped, then HTML-escaped, so a root "a b" puts a%20b_status.js into
// the page.
std::string page_html(const std::string& root) {
  std::string page = PAGE_TEMPLATE;
  replace_all(page, "{{TITLE}}", html_escaped(root));
  replace_all(page, "{{STATUS}}", html_escaped(url_escaped(root + "_status.js")));
  replace_all(page, "{{VALUES}}", html_escaped(url_escaped(root + "_values.js")));
  return page;
}

// A line must have exactly eight fields: the frame number, two identities of three fields each,
// and the difference. Numbers must read whole; any other line is skipped. Frame 0 is skipped too,
// having no frame before it. A later line for a frame replaces an earlier one.
void MotionCache::load() {
  entries_.clear();
  for (const std::string& line : file_lines(path_)) {
    std::istringstream fields(line);
    std::string k, b1, m1, i1, b2, m2, i2, value, more;
    Entry entry;
    std::int64_t frame = 0;
    if (!(fields >> k >> b1 >> m1 >> i1 >> b2 >> m2 >> i2 >> value) || (fields >> more) ||
        !parse_identity(b1, m1, i1, entry.before) || !parse_identity(b2, m2, i2, entry.at))
      continue;
    const auto k_end = k.data() + k.size(), v_end = value.data() + value.size();
    const auto [kp, ke] = std::from_chars(k.data(), k_end, frame);
    const auto [vp, ve] = std::from_chars(value.data(), v_end, entry.difference);
    if (ke != std::errc() || kp != k_end || ve != std::errc() || vp != v_end || frame < 1) continue;
    entries_[frame] = entry;
  }
}

double MotionCache::motion(std::int64_t k, const std::string& before, const std::string& at) {
  // Frames are measured in order: the image at k - 1 was just looked at.
  ImageIdentity a, b;
  struct stat info {};
  // When before is the image the last call took as at, its identity from then is reused and the
  // stat is saved; forget ends this.
  if (before == last_path_) {
    a = last_identity_;
  } else if (::stat(before.c_str(), &info) == 0) {
    a = identity_of(info);
  } else {
    return -1;
  }
  // Cleared first, so a failed stat of at leaves no image to reuse.
  last_path_.clear();
  if (::stat(at.c_str(), &info) != 0) return -1;
  b = identity_of(info);
  last_path_ = at;
  last_identity_ = b;
  // A cached value is used only while both images are still the ones measured; a change on either
  // side measures again.
  if (const auto found = entries_.find(k); found != entries_.end() && found->second.before == a && found->second.at == b)
    return found->second.difference;
  double difference = 0;
  std::string problem;
  // A failed measure is not stored, so it is tried again on the next call.
  if (!mean_difference(before, at, difference, problem)) return -1;
  // As the file keeps it, so that a value read back is the same.
  difference = std::round(difference * 1000) / 1000;
  entries_[k] = Entry{a, b, difference};
  changed_ = true;
  return difference;
}

void MotionCache::save(const std::string& aside) {
  if (!changed_) return;
  std::string text;
  for (const auto& [k, entry] : entries_) {
    char value[32];
    const auto end = std::to_chars(value, value + sizeof value, entry.difference, std::chars_format::fixed, 3).ptr;
    text += std::to_string(k) + " " + format_identity(entry.before) + " " + format_identity(entry.at) + " " +
            std::string(value, end) + "\n";
  }
  replace_file(path_, text, aside);
  changed_ = false;
}

// motion_ is built from root_, which is declared before it in the class, so it is already set.
JobPage::JobPage(std::string stem, std::string aside)
    : root_(std::move(stem)), aside_(std::move(aside)), motion_(root_ + ".motion") {
  // The page names its files relative to itself, beside the images.
  status.root = name_of(root_);
  // What is there now: a file that would be written the same is left.
  read_file(root_ + "_status.js", status_written_);
  read_file(root_ + "_values.js", values_written_);
  motion_.load();
}

// The stamp's inputs are a hash of the whole page text, so a new template or root rewrites the
// page.
void JobPage::write_page(MadeStamps& made) {
  const std::string page = page_html(status.root), target = root_ + ".html";
  Sha256 sha;
  sha.add(page);
  const std::string inputs = sha.hex();
  if (made.current("page", inputs, target)) return;
  replace_file(target, page, aside_ + ".html");
  made.note("page", inputs, target, aside_ + ".made");
}

void JobPage::write_values(const std::string& table) {
  std::string text;
  if (!read_file(table, text)) fail("cannot read " + table + ": " + system_reason());
  const std::string script = values_script(text);
  Sha256 sha;
  sha.add(script);
  // The status gets a 16-hex-digit stamp of the script even when the file is left as it is.
  status.values = sha.hex().substr(0, 16);
  if (script == values_written_) return;
  replace_file(root_ + "_values.js", script, aside_ + "_values.js");
  values_written_ = script;
  dirty_ = true;
}

void JobPage::measure(std::int64_t k) {
  // Frame k compares images k - 1 and k, and frame k + 1 compares k and k + 1, so a new image k
  // changes both. In this order, the second call reuses image k's identity.
  motion_.forget();
  measure_frame(k);
  measure_frame(k + 1);
  dirty_ = true;
}

void JobPage::measure_all() {
  motion_.forget();
  // In ascending order, so each call reuses the image the previous call looked at.
  for (std::int64_t k = 0; k < static_cast<std::int64_t>(status.frames.size()); ++k) measure_frame(k);
  dirty_ = true;
}

void JobPage::measure_frame(std::int64_t k) {
  const auto n = static_cast<std::int64_t>(status.frames.size());
  if (k < 0 || k >= n) return;
  const auto image = [this](std::int64_t i) {
    std::string number = std::to_string(i);
    // With pad 4, frame 7 is ROOT_0007.png; pad 0 or a number already that wide adds nothing.
    if (number.size() < static_cast<std::size_t>(status.pad)) number.insert(0, static_cast<std::size_t>(status.pad) - number.size(), '0');
    return root_ + "_" + number + ".png";
  };
  const auto there = [this](std::int64_t i) {
    const PageState state = status.frames[static_cast<std::size_t>(i)].state;
    return state == PageState::DONE || state == PageState::COPIED;
  };
  PageFrame& frame = status.frames[static_cast<std::size_t>(k)];
  frame.image_stamp.clear();
  struct stat info {};
  if (there(k) && ::stat(image(k).c_str(), &info) == 0) {
    Sha256 sha;
    sha.add(format_identity(identity_of(info)));
    // The stamp is twelve hex digits of the image identity's hash, so it changes when that
    // identity does.
    frame.image_stamp = sha.hex().substr(0, 12);
  }
  // Frame 0, and a frame whose own image or the one before it is not there, gets -1.
  frame.motion = k >= 1 && there(k - 1) && there(k) ? motion_.motion(k, image(k - 1), image(k)) : -1;
}

void JobPage::tick(std::chrono::steady_clock::time_point now) {
  // Changes within a quarter second of the last write wait for a later tick or settle and then go
  // out in one write.
  if (!dirty_ || now - last_write_ < std::chrono::milliseconds(250)) return;
  last_write_ = now;
  write_status();
}

void JobPage::settle() {
  // Written now whether or not the status is dirty; write_status still skips text equal to the
  // file's.
  write_status();
  motion_.save(aside_ + ".motion");
}

void JobPage::write_status() {
  // Cleared before the comparison, so an unchanged text also ends the pending write.
  dirty_ = false;
  const std::string script = status_script(status);
  if (script == status_written_) return;
  replace_file(root_ + "_status.js", script, aside_ + "_status.js");
  status_written_ = script;
}

}  // namespace meridex
