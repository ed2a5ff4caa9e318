// Mesures de l'analyseur d'adresses (hors CTest) : les décisions de
// navigation analysent une adresse à chaque chargement.
#include <benchmark/benchmark.h>

#include <string>

#include "plateforme/web/url.hpp"

namespace {

using plateforme::Url;

void analyser(benchmark::State& etat, const std::string& entree) {
  for (auto _ : etat) benchmark::DoNotOptimize(Url::analyser(entree));
}
BENCHMARK_CAPTURE(analyser, instance, std::string("https://acme.velmo.cloud/"));
BENCHMARK_CAPTURE(analyser, page,
                  std::string("https://acme.velmo.cloud:8443/app/appels/12?filtre=recus&page=2#haut"));
BENCHMARK_CAPTURE(analyser, locale, std::string("orniq://orniq.invalid/appairage.html"));
BENCHMARK_CAPTURE(analyser, idn, std::string("https://été.velmo.cloud/"));
BENCHMARK_CAPTURE(analyser, ipv6, std::string("http://[2001:db8::ff00:42:8329]:8080/"));
BENCHMARK_CAPTURE(analyser, longue,
                  "https://acme.velmo.cloud/" + std::string(4000, 'a') + "?" + std::string(4000, 'b'));

void joindre(benchmark::State& etat) {
  const Url base = *Url::analyser("https://acme.velmo.cloud/app/appels/");
  for (auto _ : etat) benchmark::DoNotOptimize(base.joindre("../api/version"));
}
BENCHMARK(joindre);

}  // namespace

BENCHMARK_MAIN();
