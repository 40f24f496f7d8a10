/*
 * Ends one frame's attempt for any engine. take_image checks the PNG written to a temporary file,
 * and checks its size against the round's when that is known; it renames the file over the frame's
 * image, appends a record entry and marks the frame done. report_failed adds the frame and each of
 * its twins to the round's failures. It prints povray's lines with the scene's names mapped back
 * to template lines, and only for the first frame in a failure group.
 */
#include "render/take.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>

#include "render/failure.h"
#include "render/files.h"

namespace meridex {

bool take_image(Round& round, std::int64_t k, const std::string& temporary, double seconds,
                const std::string& place, std::string& problem) {
  ImageSize size;
  // check_png fills size and problem; while round.size_known is false, any size that decodes is
  // accepted.
  bool good = check_png(temporary, size, problem);
  if (good && round.size_known && size != round.wanted) {
    problem = "the image is " + to_string(size) + ", not the " + to_string(round.wanted) + " asked for";
    good = false;
  }
  if (!good) {
    ::unlink(temporary.c_str());
    return false;
  }
  const std::string image = image_file(round, k);
  // rename replaces the image in one step within a filesystem, so the old or the new PNG is always
  // whole in place; a failure here ends the run through fail instead of returning false.
  if (::rename(temporary.c_str(), image.c_str()) != 0) fail("cannot write " + image + ": " + system_reason());
  struct stat info {};
  // The identity recorded is that of the renamed file, so the entry describes the image now in
  // place.
  if (::stat(image.c_str(), &info) != 0) fail("cannot read " + image + ": " + system_reason());
  FrameState& frame = round.frames[static_cast<std::size_t>(k)];
  round.record->append(RecordEntry{k, frame.scene_hash, frame.inputs_hash, identity_of(info), size, seconds, place});
  frame.done = true;
  frame.size = size;
  ++round.rendered;
  return true;
}

void report_failed(Round& round, std::int64_t k, const std::string& reason, const std::string& output) {
  round.failed.emplace_back(k, reason);
  // A twin is never rendered itself, so each twin fails too, with a reason naming k.
  if (const auto twins = round.twins.find(k); twins != round.twins.end())
    for (std::int64_t twin : twins->second)
      round.failed.emplace_back(twin, "its twin " + std::to_string(k) + " did not render");
  // A carriage return and an erase of the line clear the progress line, so the report does not
  // print over it.
  if (round.progress_shown) std::fputs("\r\033[K", stderr);
  std::vector<std::string> lines = povray_lines(output);
  // povray names the scene as it was given: the frame file, its alias in
  // the scratch folder, the alias a remote machine renders, or the one a
  // Slurm task renders.
  const std::string alias = "f" + std::to_string(k) + ".pov";
  // For k = 7 the names tried are the frame file, the scratch folder's f7.pov, the bare f7.pov and
  // the scratch folder's f_7.pov.
  const std::vector<std::string> names{frame_file(round, k, ".pov"), round.scratch->at(alias), alias,
                                       round.scratch->at("f_" + std::to_string(k) + ".pov")};
  for (std::string& line : lines)
    line = map_places(line, names, round.base + ".pov",
                      [&round, k](std::uint64_t n) { return round.line_map.template_line(k, n); });
  // A report that matches an earlier frame's is only counted here and prints nothing.
  if (!round.failure_groups.add(k, reason, lines)) return;
  complain(frame_file(round, k, ".pov") + " did not render (" + reason + ")" + (lines.empty() ? "" : ":"));
  for (const std::string& line : lines) std::fprintf(stderr, "  %s\n", line.c_str());
}

}  // namespace meridex
