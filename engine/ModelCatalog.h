#pragma once
// The product models the station serves and the kinds of data each offers,
// in the order of the window's model radios. Both front ends decide from
// here: the window which UPDATE boxes a radio leaves enabled, the command
// line which kind options a model takes.
#include "engine/UpdateKind.h"

#include <string>

class ModelCatalog {
 public:
  // One entry per model radio; the KT-C3 and KT-C4 share one.
  static constexpr int RADIO_COUNT = 5;
  static constexpr int VARIANT_COUNT = 3;

  // The kind-offer variant of the radio at `radioIndex` (0, 1 or 2).
  static int VariantOfRadio(int radioIndex);
  // The radio index of a model name ("KT-B2", "KT-C3", ...), or -1.
  static int RadioOfModel(const std::string& name);
  // The name a batch of that radio is recorded under ("KT-C3/KT-C4" for the shared one).
  static std::string RadioModelName(int radioIndex);
  // Whether a model of that variant takes the kind.
  static bool Offers(int variant, UpdateKind kind);
  // "KT-A1, KT-B2, KT-C3, KT-C4, KT-D5, KT-E6"
  static std::string ModelNames();
};
