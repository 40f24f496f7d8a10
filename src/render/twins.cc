#include "render/twins.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "render/failure.h"
#include "render/files.h"
#include "render/take.h"

namespace meridex {

void pair_twins(Round& round) {
  std::unordered_map<std::string, std::int64_t> first;
  for (std::size_t k = 0; k < round.frames.size(); ++k)
    if (round.frames[k].done) first.emplace(round.frames[k].scene_hash, static_cast<std::int64_t>(k));
  std::vector<std::int64_t> renders;
  for (std::int64_t k : round.todo) {
    const auto [at, fresh] = first.emplace(round.frames[static_cast<std::size_t>(k)].scene_hash, k);
    if (fresh) {
      renders.push_back(k);
    } else {
      round.twins[at->second].push_back(k);
    }
  }
  round.todo = std::move(renders);
}

void copy_from_done_frames(Round& round) {
  for (const auto& [k, twins] : round.twins) {
    // Only frames done before this run count here; the others' twins get their copy in
    // copy_to_twins after the render.
    if (!round.frames[static_cast<std::size_t>(k)].done) continue;
    const auto found = round.record->entries().find(k);
    if (found == round.record->entries().end()) continue;
    const RecordEntry entry = found->second;
    copy_to_twins(round, k, entry.seconds, entry.login);
  }
}

void copy_to_twins(Round& round, std::int64_t k, double seconds, const std::string& place) {
  const auto found = round.twins.find(k);
  if (found == round.twins.end()) return;
  const std::string image = image_file(round, k);
  for (std::int64_t twin : found->second) {
    // A twin that is already done keeps its image.
    if (round.frames[static_cast<std::size_t>(twin)].done) continue;
    // The copy is written in the scratch folder first, so take_image checks and renames it as it
    // would a fresh render.
    const std::string aside = round.scratch->at("twin" + std::to_string(twin) + ".png");
    copy_file(image, aside);
    std::string problem;
    if (take_image(round, twin, aside, seconds, place, problem)) {
      if (round.on_image) round.on_image(twin);
    } else {
      report_failed(round, twin, "the copy of the image of frame " + std::to_string(k) + " is not good: " + problem,
                    "");
    }
  }
}


}  // namespace meridex
