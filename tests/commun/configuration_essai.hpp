// Dossier de configuration d'un test : dans un dossier temporaire, absent au
// départ comme au premier lancement ; config.json s'y écrit comme la coquille
// l'écrit, ou octet pour octet.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>

#include "commun/dossier_temporaire.hpp"
#include "coquille/configuration.hpp"

namespace commun {

class ConfigurationEssai {
 public:
  const std::filesystem::path& dossier() const { return dossier_; }
  std::filesystem::path fichier() const { return dossier_ / "config.json"; }

  // Appairage enregistré par la coquille elle-même.
  void appairer(const orniq::Configuration& c) const {
    ASSERT_TRUE(orniq::enregistrer_configuration(dossier_, c));
  }
  // config.json tel quel (édité à la main, abîmé…).
  void ecrire(std::string_view octets) const {
    std::filesystem::create_directories(dossier_);
    std::ofstream(fichier(), std::ios::binary) << octets;
  }

 private:
  DossierTemporaire temporaire_{"orniq-config"};
  std::filesystem::path dossier_ = temporaire_.chemin() / "config";
};

}  // namespace commun
