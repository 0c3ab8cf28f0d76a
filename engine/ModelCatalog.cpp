/*
 * Answers which models exist and which kinds each takes from two constant tables. A radio's row in
 * MODELS gives its names and variant, and the variant picks the row of OFFERS. A caller starting
 * from a name goes through the radio index, and must catch the -1 of an unknown name before using
 * it as an index.
 */
#include "engine/ModelCatalog.h"

namespace {

struct Model {
  // A radio with a single name leaves the second null, so loops over the names must skip null.
  const char* names[2];
  int variant;
};

constexpr Model MODELS[ModelCatalog::RADIO_COUNT] = {{{"KT-A1", nullptr}, 0},
                                                     {{"KT-B2", nullptr}, 1},
                                                     {{"KT-C3", "KT-C4"}, 1},
                                                     {{"KT-D5", nullptr}, 2},
                                                     {{"KT-E6", nullptr}, 0}};

// [variant][kind]: DB, VOICE, IMAGE, DEMO, FW.
constexpr bool OFFERS[ModelCatalog::VARIANT_COUNT][UPDATE_KIND_COUNT] = {
    {false, true, false, false, true}, {true, true, false, false, true}, {true, true, true, true, true}};

}  // namespace

int ModelCatalog::VariantOfRadio(int radioIndex) { return MODELS[radioIndex].variant; }

// The match is exact and case-sensitive; "KT-C3" and "KT-C4" both give 2.
int ModelCatalog::RadioOfModel(const std::string& name) {
  for (int i = 0; i < RADIO_COUNT; ++i)
    for (const char* n : MODELS[i].names)
      if (n != nullptr && name == n) return i;
  return -1;
}

std::string ModelCatalog::RadioModelName(int radioIndex) {
  std::string name = MODELS[radioIndex].names[0];
  if (MODELS[radioIndex].names[1] != nullptr) name += std::string("/") + MODELS[radioIndex].names[1];
  return name;
}

bool ModelCatalog::Offers(int variant, UpdateKind kind) { return OFFERS[variant][static_cast<int>(kind)]; }

std::string ModelCatalog::ModelNames() {
  std::string out;
  for (const Model& m : MODELS)
    for (const char* n : m.names) {
      if (n == nullptr) continue;
      if (!out.empty()) out += ", ";
      out += n;
    }
  return out;
}
