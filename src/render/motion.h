#pragma once
// The motion figure of the job page: how much a frame differs from the
// frame before, so that a jump in an animation stands out.

#include <string>

namespace meridex {

/// The mean absolute difference of two PNG images, over every pixel's red,
/// green and blue (0 to 255), alpha composed over black. False with problem
/// set when one does not decode or their sizes differ.
bool mean_difference(const std::string& before, const std::string& after, double& difference,
                     std::string& problem);

}  // namespace meridex
