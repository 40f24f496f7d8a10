#pragma once
// For unit tests: the report of an error that ends a run.

#include <string>

#include "base/error.h"

namespace meridex {

/// The report of the error that body raised, or "(returned)" when it
/// returned.
template <class Body>
std::string report_of(Body&& body) {
  try {
    body();
  } catch (const Error& error) {
    return report_text(error);
  }
  return "(returned)";
}

}  // namespace meridex
