// sonde_instance <adresse>         : une interrogation ; écrit l'Identite en
//                                    JSON (code 0) ou "erreur <genre>" et son
//                                    texte (code 1).
// sonde_instance -n <N> <adresse>  : N interrogations lancées en même temps,
//                                    chacune dans son fil ; écrit le résultat de
//                                    chacune puis la durée totale en ms.
// sonde_instance -s <N> <adresse>  : N interrogations l'une après l'autre ;
//                                    écrit, pour chacune, le temps processeur du
//                                    processus (tous fils et processus réseau,
//                                    en µs) et la durée
//                                    (en µs) qu'elle a coûtés, puis son résultat.
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>
#include <vector>

#include "coquille/instance.hpp"

namespace {

const char* genre(orniq::ErreurInstance e) {
  switch (e) {
    case orniq::ErreurInstance::DelaiDepasse:
      return "DelaiDepasse";
    case orniq::ErreurInstance::Introuvable:
      return "Introuvable";
    case orniq::ErreurInstance::Injoignable:
      return "Injoignable";
    case orniq::ErreurInstance::PasUneInstance:
      return "PasUneInstance";
    case orniq::ErreurInstance::SansNom:
      return "SansNom";
  }
  return "?";
}

std::string decrire(const std::expected<orniq::Identite, orniq::ErreurInstance>& r) {
  if (!r) return std::string("erreur ") + genre(r.error()) + "\n" + orniq::texte(r.error());
  nlohmann::json j = {{"numero", r->numero},
                      {"instance", r->instance},
                      {"nature", r->nature == orniq::Nature::Demonstration ? "demonstration" : "production"},
                      {"nom", r->nom}};
  return j.dump();
}

// Temps processeur de tout le processus (ses fils compris) et des processus
// réseau déjà attendus : chaque requête a le sien, qui fait le travail TLS.
long long cpu_us() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  rusage enfants{};
  getrusage(RUSAGE_CHILDREN, &enfants);
  auto us = [](const timeval& v) { return static_cast<long long>(v.tv_sec) * 1000000 + v.tv_usec; };
  return static_cast<long long>(t.tv_sec) * 1000000 + t.tv_nsec / 1000 + us(enfants.ru_utime) +
         us(enfants.ru_stime);
}

}  // namespace

int main(int argc, char** argv) {
  int n = 0;
  bool a_la_suite = false;
  std::string adresse;
  if (argc == 2) {
    adresse = argv[1];
  } else if (argc == 4 && (std::string(argv[1]) == "-n" || std::string(argv[1]) == "-s")) {
    a_la_suite = std::string(argv[1]) == "-s";
    n = std::atoi(argv[2]);
    adresse = argv[3];
  } else {
    std::cerr << "usage : sonde_instance [-n N | -s N] <adresse>\n";
    return 2;
  }
  auto url = plateforme::Url::analyser(adresse);
  if (!url) {
    std::cerr << "adresse illisible : " << url.error() << "\n";
    return 2;
  }
  if (n == 0) {
    const auto r = orniq::instance::interroger_instance(*url);
    std::cout << decrire(r) << std::endl;
    return r ? 0 : 1;
  }
  if (a_la_suite) {
    for (int i = 0; i < n; ++i) {
      const long long cpu = cpu_us();
      const auto debut = std::chrono::steady_clock::now();
      const auto r = orniq::instance::interroger_instance(*url);
      const auto duree =
          std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - debut);
      std::cout << "cpu_us " << cpu_us() - cpu << " duree_us " << duree.count() << " " << decrire(r) << std::endl;
    }
    return 0;
  }
  std::vector<std::string> resultats(static_cast<std::size_t>(n));
  std::vector<std::thread> fils;
  const auto debut = std::chrono::steady_clock::now();
  for (int i = 0; i < n; ++i) {
    fils.emplace_back(
        [&, i] { resultats[static_cast<std::size_t>(i)] = decrire(orniq::instance::interroger_instance(*url)); });
  }
  for (auto& f : fils) f.join();
  const auto duree =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - debut);
  for (const auto& r : resultats) std::cout << r << "\n";
  std::cout << "duree_ms " << duree.count() << std::endl;
  return 0;
}
