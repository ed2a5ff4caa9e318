/*
 * Passes an Application's arguments, minus the first, to the argument-list form of
 * telecharger_et_installer; an empty list passes none.
 */
#include "plateforme/majour/majour.hpp"

namespace plateforme::majour {

ResultatVide telecharger_et_installer(const Application& app, const MiseAJour& mise_a_jour) {
  const auto& arguments = app.arguments();
  std::vector<std::string> arguments_coquille;
  if (!arguments.empty()) arguments_coquille.assign(arguments.begin() + 1, arguments.end());
  return telecharger_et_installer(mise_a_jour, arguments_coquille);
}

}  // namespace plateforme::majour
