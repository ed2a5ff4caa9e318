// Textes des refus de l'interrogation d'une instance : montrés tels quels.
#include <gtest/gtest.h>

#include "coquille/enregistrements.hpp"

TEST(ErreurInstance, Textes) {
  using orniq::ErreurInstance;
  const std::pair<ErreurInstance, const char*> cas[] = {
      {ErreurInstance::DelaiDepasse, "L'instance n'a pas r\u00e9pondu en 5 secondes."},
      {ErreurInstance::Introuvable,
       "Cette adresse n'existe pas ou l'instance est arr\u00eat\u00e9e. V\u00e9rifiez l'orthographe."},
      {ErreurInstance::Injoignable,
       "Impossible de joindre l'instance. V\u00e9rifiez votre connexion r\u00e9seau."},
      {ErreurInstance::PasUneInstance, "Cette adresse ne r\u00e9pond pas comme une instance."},
      {ErreurInstance::SansNom, "Cette instance n'a pas de nom : elle est mal install\u00e9e."},
  };
  // EXPECT_EQ does not stop the loop, so a mismatch in one pair still lets every later pair be
  // checked.
  for (const auto& [e, t] : cas) EXPECT_EQ(orniq::texte(e), t);
}
