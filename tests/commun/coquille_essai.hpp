// La coquille montée comme au démarrage sur le moteur d'essai, avec son
// dossier de configuration jetable. Ni réseau ni surveillance des mises à
// jour : une instance enregistrée est interrogée dès le démarrage, et la
// réponse est « introuvable » tant que le test n'en donne pas une autre.
#pragma once

#include <gtest/gtest.h>

#include <expected>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "commun/configuration_essai.hpp"
#include "coquille/instance.hpp"
#include "coquille/lib.hpp"
#include "plateforme/essai/moteur_essai.hpp"

namespace commun {

class CoquilleEssai : public testing::Test {
 protected:
  CoquilleEssai() {
    banc.moteur().dossier_config = config.dossier().string();
    orniq::instance::remplacer_interrogation(
        [](const plateforme::Url&) -> std::expected<orniq::Identite, orniq::ErreurInstance> {
          return std::unexpected(orniq::ErreurInstance::Introuvable);
        });
  }
  ~CoquilleEssai() override { orniq::instance::remplacer_interrogation(nullptr); }

  void demarrer(std::vector<std::string> arguments = {"/usr/bin/orniq"}) {
    auto c = orniq::lib::assembler();
    c.setup = [](const plateforme::Application& app) { return orniq::lib::setup(app, nullptr); };
    auto issue = banc.construire(std::move(c), orniq::lib::construire_contexte(orniq::lib::table_pages()),
                                 std::move(arguments));
    ASSERT_TRUE(issue) << issue.error();
    ASSERT_EQ(*issue, plateforme::Moteur::Issue::Continuer);
    EXPECT_EQ(banc.demarrer(), 0);
  }

  plateforme::essai::MoteurEssai& m() { return banc.moteur(); }
  plateforme::Application app() { return banc.application(); }
  std::string infobulle() { return m().icones.at("principal").infobulle; }
  plateforme::essai::Reponse appeler(std::string label, plateforme::Origine origine, std::string nom,
                                     std::variant<plateforme::Json, plateforme::Octets> args) {
    return m().appeler(std::move(label), std::move(origine), std::move(nom), std::move(args)).attendre();
  }
  plateforme::essai::Reponse appeler(std::string label, plateforme::Origine origine, std::string nom,
                                     plateforme::Json args = plateforme::Json::object()) {
    return appeler(std::move(label), std::move(origine), std::move(nom),
                   std::variant<plateforme::Json, plateforme::Octets>(std::move(args)));
  }

  // Détruite après le banc : ses tâches écrivent encore dans le dossier.
  ConfigurationEssai config;
  plateforme::essai::Banc banc;
};

}  // namespace commun
