#include "render/twins.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_map>

#include "render/failure.h"
#include "render/files.h"

namespace meridex {

void pair_twins(RenderRun& run) {
  std::unordered_map<std::string, std::int64_t> first;
  for (std::size_t k = 0; k < run.frames.size(); ++k)
    if (run.frames[k].done) first.emplace(run.frames[k].scene_hash, static_cast<std::int64_t>(k));
  std::vector<std::int64_t> renders;
  for (std::int64_t k : run.todo) {
    const auto [at, fresh] = first.emplace(run.frames[static_cast<std::size_t>(k)].scene_hash, k);
    if (fresh) {
      renders.push_back(k);
    } else {
      run.twins[at->second].push_back(k);
    }
  }
  run.todo = std::move(renders);
}

void copy_from_done_frames(RenderRun& run) {
  for (const auto& [k, twins] : run.twins) {
    if (!run.frames[static_cast<std::size_t>(k)].done) continue;
    const auto found = run.record->entries().find(k);
    if (found == run.record->entries().end()) continue;
    const RecordEntry entry = found->second;
    copy_to_twins(run, k, entry.seconds, entry.login);
  }
}

void copy_to_twins(RenderRun& run, std::int64_t k, double seconds, const std::string& login) {
  const auto found = run.twins.find(k);
  if (found == run.twins.end()) return;
  const std::string image = image_file(run, k);
  for (std::int64_t twin : found->second) {
    if (run.frames[static_cast<std::size_t>(twin)].done) continue;
    const std::string aside = run.scratch->at("twin" + std::to_string(twin) + ".png");
    copy_file(image, aside);
    std::string problem;
    if (!accept_image(run, twin, aside, seconds, login, problem))
      report_failed(run, twin, "the copy of the image of frame " + std::to_string(k) + " is not good: " + problem,
                    "");
  }
}

std::int64_t frames_to_do(const RenderRun& run) {
  auto count = static_cast<std::int64_t>(run.todo.size());
  for (const auto& [k, twins] : run.twins) count += static_cast<std::int64_t>(twins.size());
  return count;
}

}  // namespace meridex
