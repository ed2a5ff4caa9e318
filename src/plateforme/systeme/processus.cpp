/*
 * Gathers facts about the current process on Linux: its raw command line from /proc, the
 * environment handed to launched programs, C-style argv and envp arrays, and a fingerprint of what
 * namespace creation depends on. poser_variable_moteur and variables_moteur share a mutex-guarded
 * list of the variables this process set for itself. environnement_enfant subtracts that list from
 * environ when it builds a child's environment. The fingerprint is line-oriented text, one "key
 * value" per line, read mostly from /proc and /proc/sys.
 */
#include "plateforme/systeme/processus.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <mutex>
#include <string_view>

#include "plateforme/systeme/fichiers.hpp"

namespace plateforme::inline systeme {

std::vector<std::string> arguments_du_processus() {
  // Sous Linux, la ligne de commande entière est dans /proc, chaque
  // argument terminé par un octet nul.
  std::ifstream f("/proc/self/cmdline", std::ios::binary);
  std::string brut((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::string> arguments;
  std::size_t debut = 0;
  while (debut < brut.size()) {
    auto fin = brut.find('\0', debut);
    // The last argument normally ends with a nul; without one, it runs to the end of the text. For
    // "a\0b\0" the loop yields "a" then "b", and stops when debut reaches 4.
    if (fin == std::string::npos) fin = brut.size();
    arguments.emplace_back(brut.substr(debut, fin - debut));
    debut = fin + 1;
  }
  return arguments;
}

namespace {
std::mutex MUTEX_VARIABLES;
std::vector<std::string> VARIABLES_POSEES;
}  // namespace

void poser_variable_moteur(const char* nom, const char* valeur) {
  std::lock_guard<std::mutex> garde(MUTEX_VARIABLES);
  // The check and the setenv both happen under the mutex, and only successful calls are recorded.
  // A variable the user already had therefore never enters the list and still reaches children.
  if (std::getenv(nom)) return;
  if (::setenv(nom, valeur, 0) == 0) VARIABLES_POSEES.emplace_back(nom);
}

std::vector<std::string> variables_moteur() {
  std::lock_guard<std::mutex> garde(MUTEX_VARIABLES);
  // A copy is returned, so callers can use it without holding the lock.
  return VARIABLES_POSEES;
}

std::vector<std::string> environnement_enfant() {
  auto exclues = variables_moteur();
  std::vector<std::string> env;
  // environ may be null. Each entry is compared by the name before '=', and an entry without '='
  // is compared whole.
  for (char** e = environ; e && *e; ++e) {
    std::string_view v(*e);
    auto nom = v.substr(0, v.find('='));
    if (std::find(exclues.begin(), exclues.end(), nom) == exclues.end()) env.emplace_back(v);
  }
  return env;
}

std::vector<char*> tableau_c(const std::vector<std::string>& chaines) {
  std::vector<char*> tableau;
  // One extra slot is reserved for the terminating nullptr. The pointers alias the strings' own
  // buffers, so nothing is copied.
  tableau.reserve(chaines.size() + 1);
  for (const auto& c : chaines) tableau.push_back(const_cast<char*>(c.c_str()));
  tableau.push_back(nullptr);
  return tableau;
}

namespace {

// Fichier court de /proc ; « - » s'il manque (réglage absent de ce noyau).
std::string contenu_court(const std::string& chemin) {
  // A read error, absence, a non-regular file or content over 4096 bytes all give "-".
  auto lu = lire_fichier_ordinaire(chemin, 4096);
  if (!lu || !*lu) return "-";
  // Trailing newlines and nuls are stripped so the value fits on one fingerprint line.
  std::string t = std::move(**lu);
  while (!t.empty() && (t.back() == '\n' || t.back() == '\0')) t.pop_back();
  return t;
}

std::string cible_du_lien(const std::string& chemin) {
  char tampon[256];
  // readlink does not add a terminating nul, so only the n bytes it returns are used; an error or
  // an empty result gives "-".
  const ssize_t n = ::readlink(chemin.c_str(), tampon, sizeof tampon);
  return n > 0 ? std::string(tampon, static_cast<std::size_t>(n)) : "-";
}

// Namespace links under /proc/self/ns; each link's target identifies the namespace the process is
// in.
constexpr std::string_view ESPACES[] = {"user", "mnt", "pid", "net", "ipc", "uts", "cgroup"};
constexpr std::string_view REGLAGES_NOYAU[] = {
    "kernel/unprivileged_userns_clone", "kernel/apparmor_restrict_unprivileged_userns",
    "user/max_user_namespaces",         "user/max_mnt_namespaces",
    "user/max_pid_namespaces",          "user/max_net_namespaces",
    "user/max_ipc_namespaces",          "user/max_uts_namespaces",
    "user/max_cgroup_namespaces"};
constexpr std::string_view CONFINEMENT[] = {"NoNewPrivs:", "Seccomp:", "Seccomp_filters:"};

}  // namespace

std::string empreinte_espaces_de_noms(std::initializer_list<const char*> programmes) {
  std::string e = "empreinte 1\n";
  auto ligne = [&e](std::string_view cle, std::string_view valeur) {
    e.append(cle).append(" ").append(valeur).append("\n");
  };
  ligne("demarrage", contenu_court("/proc/sys/kernel/random/boot_id"));
  for (const char* p : programmes) {
    struct stat st {};
    std::string identite = "-";
    // Device, inode, mode, owner, size, and modification and change times to the nanosecond.
    // Replacing, updating or mounting over the program changes at least one of them; a program
    // that cannot be stat'ed gives "-".
    if (::stat(p, &st) == 0)
      identite = std::to_string(st.st_dev) + ":" + std::to_string(st.st_ino) + ":" + std::to_string(st.st_mode) +
                 ":" + std::to_string(st.st_uid) + ":" + std::to_string(st.st_size) + ":" +
                 std::to_string(st.st_mtim.tv_sec) + "." + std::to_string(st.st_mtim.tv_nsec) + ":" +
                 std::to_string(st.st_ctim.tv_sec) + "." + std::to_string(st.st_ctim.tv_nsec);
    ligne(p, identite);
  }
  for (auto espace : ESPACES) ligne(espace, cible_du_lien("/proc/self/ns/" + std::string(espace)));
  ligne("identites", std::to_string(::getuid()) + ":" + std::to_string(::geteuid()) + ":" +
                         std::to_string(::getgid()) + ":" + std::to_string(::getegid()));
  ligne("lsm", contenu_court("/proc/self/attr/current"));
  const std::string statut = contenu_court("/proc/self/status");
  for (auto cle : CONFINEMENT) {
    // The leading newline anchors the key to the start of a line, so the same text inside another
    // line's value is not taken for it.
    auto debut = statut.find(std::string("\n").append(cle));
    std::string valeur = "-";
    if (debut != std::string::npos) {
      // Skips the newline and the key: for "\nNoNewPrivs:\t0\n" the value taken is "\t0", and
      // dropping leading blanks leaves "0".
      debut += 1 + cle.size();
      auto fin = statut.find('\n', debut);
      valeur = statut.substr(debut, fin == std::string::npos ? std::string::npos : fin - debut);
      valeur.erase(0, valeur.find_first_not_of(" \t"));
    }
    ligne(cle, valeur);
  }
  // A setting absent from this kernel appears as "-", so if it later appears, the fingerprint
  // changes too.
  for (auto reglage : REGLAGES_NOYAU) ligne(reglage, contenu_court("/proc/sys/" + std::string(reglage)));
  return e;
}

}  // namespace plateforme::inline systeme
