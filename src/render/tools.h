#pragma once
// The programs a run drives, found before anything is done, each named
// with the Debian package that brings it when it is missing.

#include <string>

#include "render/command_line.h"

namespace meridex {

class SignalWatch;

struct Tools {
  std::string meridex, povray, parallel, rsync, ffmpeg, convert, montage, gnuplot;
  /// Slurm's clients, for --slurm.
  std::string sbatch, scontrol, scancel, sinfo;
  /// The ssh command for -S as words: --ssh split at blanks, or ssh.
  std::vector<std::string> ssh;
};

/// The full path of a program as execvp would find it on PATH (a name with
/// a '/' as it is), or empty.
std::string find_program(const std::string& name);

/// Finds every tool the options need; throws RenderFailure naming all that
/// are missing, and for a stop while a tool is asked its version.
Tools find_tools(const RenderOptions& options, SignalWatch& signals);

}  // namespace meridex
