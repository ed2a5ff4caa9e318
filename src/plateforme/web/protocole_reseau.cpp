/*
 * Serializes jump requests (DemandeSaut) and their outcomes (FinSaut) into byte payloads and moves
 * those payloads over a socket as frames. Ecrivain appends little-endian fixed-width integers,
 * length-prefixed texts and optionals preceded by a presence byte. Lecteur reads them back and, on
 * the first shortfall or bad flag, empties itself so that every later read fails too. The encoder
 * and decoder of a structure must therefore list their fields in the same order, and each decoder
 * rejects any trailing byte. ecrire_trame and lire_trame wrap a payload in a 5-byte header (kind
 * byte, then 4-byte length), bounded by TRAME_MAX.
 */
#include "plateforme/web/protocole_reseau.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace plateforme::inline web::liaison_reseau {
namespace {

class Ecrivain {
 public:
  void octet(std::uint8_t o) { s_.push_back(static_cast<char>(o)); }
  // Writes the two's-complement bits lowest byte first: 1 gives 01 followed by seven 00 bytes, and
  // -1 gives eight FF bytes.
  void entier(std::int64_t n) {
    auto u = static_cast<std::uint64_t>(n);
    for (int i = 0; i < 8; ++i) octet(static_cast<std::uint8_t>(u >> (8 * i)));
  }
  void texte(std::string_view t) {
    // The prefix is 4 bytes little-endian, so "ab" is written as 02 00 00 00 61 62.
    const auto n = static_cast<std::uint32_t>(t.size());
    for (int i = 0; i < 4; ++i) octet(static_cast<std::uint8_t>(n >> (8 * i)));
    s_.append(t);
  }
  // A present value is written as byte 1 followed by whatever f writes; an absent one is the
  // single byte 0. f must write through this same writer.
  template <class T, class F>
  void optionnel(const std::optional<T>& o, F&& f) {
    octet(o ? 1 : 0);
    if (o) f(*o);
  }
  void entetes(const std::vector<std::pair<std::string, std::string>>& e) {
    // The header count is an 8-byte integer, unlike the 4-byte text lengths.
    entier(static_cast<std::int64_t>(e.size()));
    for (const auto& [n, v] : e) {
      texte(n);
      texte(v);
    }
  }
  // Rvalue-qualified so the buffer is moved out once, at the end of encoding.
  std::string fin() && { return std::move(s_); }

 private:
  std::string s_;
};

class Lecteur {
 public:
  explicit Lecteur(std::string_view s) : s_(s) {}
  bool ok() const { return ok_; }
  // True only when no read has failed and every byte has been consumed; decoders use it to reject
  // both truncated and overlong payloads.
  bool epuise() const { return ok_ && s_.empty(); }

  std::uint8_t octet() {
    // On failure the view is already empty, so every following read also lands here and returns 0.
    if (s_.empty()) return echoue(), 0;
    auto o = static_cast<std::uint8_t>(s_.front());
    s_.remove_prefix(1);
    return o;
  }
  bool booleen() {
    const auto o = octet();
    // Any byte other than 0 or 1 marks the payload invalid.
    if (o > 1) echoue();
    return o == 1;
  }
  std::int64_t entier() {
    std::uint64_t u = 0;
    for (int i = 0; i < 8; ++i) u |= static_cast<std::uint64_t>(octet()) << (8 * i);
    return static_cast<std::int64_t>(u);
  }
  std::string texte() {
    std::uint32_t n = 0;
    for (int i = 0; i < 4; ++i) n |= static_cast<std::uint32_t>(octet()) << (8 * i);
    // Catches both missing length bytes and a length larger than what remains, so a read never
    // goes past the view.
    if (!ok_ || n > s_.size()) return echoue(), std::string();
    std::string t(s_.substr(0, n));
    s_.remove_prefix(n);
    return t;
  }
  std::vector<std::pair<std::string, std::string>> entetes() {
    std::vector<std::pair<std::string, std::string>> e;
    const std::int64_t n = entier();
    // Chaque en-tête tient au moins ses deux longueurs.
    if (n < 0 || static_cast<std::uint64_t>(n) > s_.size() / 8) return echoue(), e;
    // Thanks to the bound above, a claimed count can never make reserve allocate more than the
    // payload could hold: 20 remaining bytes allow at most 2 headers.
    e.reserve(static_cast<std::size_t>(n));
    // Stops at the first failure; the decoder then rejects the whole payload through epuise.
    for (std::int64_t i = 0; i < n && ok_; ++i) {
      auto nom = texte();
      auto valeur = texte();
      e.emplace_back(std::move(nom), std::move(valeur));
    }
    return e;
  }

 private:
  void echoue() {
    ok_ = false;
    s_ = {};
  }
  std::string_view s_;
  bool ok_ = true;
};

}  // namespace

std::string encoder(const DemandeSaut& d) {
  Ecrivain e;
  // The version goes first, so a peer with another format is rejected before any field is read.
  e.entier(VERSION_PROTOCOLE);
  e.texte(d.url);
  e.octet(d.https_seul);
  e.optionnel(d.mandataire, [&](const std::string& m) { e.texte(m); });
  e.entetes(d.entetes);
  e.optionnel(d.user_agent, [&](const std::string& u) { e.texte(u); });
  e.optionnel(d.delai, [&](std::chrono::milliseconds ms) { e.entier(ms.count()); });
  e.optionnel(d.debit_minimal, [&](const http::DebitMinimal& m) {
    e.entier(m.octets_par_seconde);
    e.entier(m.duree.count());
  });
  e.optionnel(d.taille_max, [&](std::size_t t) { e.entier(static_cast<std::int64_t>(t)); });
  e.octet(d.corps_des_succes_seuls);
  return std::move(e).fin();
}

// Reads fields in exactly the order encoder writes them. A version mismatch, a bad flag, a
// negative size or leftover bytes all give nullopt.
std::optional<DemandeSaut> decoder_demande(std::string_view charge) {
  Lecteur l(charge);
  if (l.entier() != VERSION_PROTOCOLE) return std::nullopt;
  DemandeSaut d;
  d.url = l.texte();
  d.https_seul = l.booleen();
  if (l.booleen()) d.mandataire = l.texte();
  d.entetes = l.entetes();
  if (l.booleen()) d.user_agent = l.texte();
  if (l.booleen()) d.delai = std::chrono::milliseconds(l.entier());
  if (l.booleen()) {
    http::DebitMinimal m;
    m.octets_par_seconde = static_cast<long>(l.entier());
    m.duree = std::chrono::seconds(l.entier());
    d.debit_minimal = m;
  }
  if (l.booleen()) {
    const auto t = l.entier();
    // A negative value would wrap to a huge size_t.
    if (t < 0) return std::nullopt;
    d.taille_max = static_cast<std::size_t>(t);
  }
  d.corps_des_succes_seuls = l.booleen();
  if (!l.epuise()) return std::nullopt;
  return d;
}

// The error kind and text are sent for every outcome, including a successful response.
std::string encoder(const FinSaut& f) {
  Ecrivain e;
  e.octet(static_cast<std::uint8_t>(f.issue));
  e.entier(f.statut);
  e.entetes(f.entetes);
  e.octet(f.corps_refuse);
  e.octet(static_cast<std::uint8_t>(f.genre));
  e.texte(f.texte);
  return std::move(e).fin();
}

std::optional<FinSaut> decoder_fin(std::string_view charge) {
  Lecteur l(charge);
  FinSaut f;
  const auto issue = l.octet();
  // Values beyond the last enumerator are rejected before the cast, so f.issue only ever holds a
  // declared value.
  if (issue > static_cast<std::uint8_t>(Issue::Erreur)) return std::nullopt;
  f.issue = static_cast<Issue>(issue);
  f.statut = static_cast<long>(l.entier());
  f.entetes = l.entetes();
  f.corps_refuse = l.booleen();
  const auto genre = l.octet();
  if (genre > static_cast<std::uint8_t>(http::GenreErreur::Ressource)) return std::nullopt;
  f.genre = static_cast<http::GenreErreur>(genre);
  f.texte = l.texte();
  if (!l.epuise()) return std::nullopt;
  return f;
}

// The header is the kind byte, then the length little-endian; a 300-byte Corps payload starts with
// 'C' 2C 01 00 00. An oversized payload is refused before anything is sent.
bool ecrire_trame(int fd, GenreTrame genre, std::string_view charge) {
  if (charge.size() > TRAME_MAX) return false;
  char entete[5];
  entete[0] = static_cast<char>(genre);
  const auto n = static_cast<std::uint32_t>(charge.size());
  for (int i = 0; i < 4; ++i) entete[1 + i] = static_cast<char>(n >> (8 * i));
  for (std::string_view reste : {std::string_view(entete, sizeof entete), charge}) {
    while (!reste.empty()) {
      // send may write only part of the data, so the loop resumes from what is left. MSG_NOSIGNAL
      // turns a closed peer into an error instead of SIGPIPE.
      const ssize_t ecrit = ::send(fd, reste.data(), reste.size(), MSG_NOSIGNAL);
      if (ecrit < 0 && errno == EINTR) continue;
      // A zero or a non-EINTR error means the peer is gone; part of the frame may already be on
      // the socket.
      if (ecrit <= 0) return false;
      reste.remove_prefix(static_cast<std::size_t>(ecrit));
    }
  }
  return true;
}

namespace {

// Reads exactly n bytes. With a deadline, it polls for the remaining time, capped at 60 s per
// wait, and recomputes that time on every pass. A timeout or EINTR from poll just returns to the
// deadline check.
std::expected<void, EchecLecture> lire_exact(int fd, char* tampon, std::size_t n,
                                             std::optional<std::chrono::steady_clock::time_point> echeance) {
  while (n > 0) {
    if (echeance) {
      const auto reste =
          std::chrono::duration_cast<std::chrono::milliseconds>(*echeance - std::chrono::steady_clock::now());
      if (reste.count() <= 0) return std::unexpected(EchecLecture::Delai);
      pollfd p{fd, POLLIN, 0};
      const int r = ::poll(&p, 1, static_cast<int>(std::min<long long>(reste.count(), 60'000)));
      if (r < 0 && errno != EINTR) return std::unexpected(EchecLecture::Fin);
      if (r <= 0) continue;
    }
    const ssize_t lu = ::read(fd, tampon, n);
    if (lu < 0 && errno == EINTR) continue;
    // End of stream (0) and read errors are both reported as Fin.
    if (lu <= 0) return std::unexpected(EchecLecture::Fin);
    tampon += lu;
    n -= static_cast<std::size_t>(lu);
  }
  return {};
}

}  // namespace

// The kind and length are checked before the payload is allocated. An unknown kind or a length
// over TRAME_MAX gives Invalide without reading further.
std::expected<Trame, EchecLecture> lire_trame(int fd,
                                              std::optional<std::chrono::steady_clock::time_point> echeance) {
  char entete[5];
  if (auto r = lire_exact(fd, entete, sizeof entete, echeance); !r) return std::unexpected(r.error());
  const auto genre = static_cast<GenreTrame>(entete[0]);
  if (genre != GenreTrame::Saut && genre != GenreTrame::Corps && genre != GenreTrame::Fin)
    return std::unexpected(EchecLecture::Invalide);
  std::uint32_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= static_cast<std::uint32_t>(static_cast<unsigned char>(entete[1 + i])) << (8 * i);
  if (n > TRAME_MAX) return std::unexpected(EchecLecture::Invalide);
  Trame t{genre, std::string(n, '\0')};
  if (auto r = lire_exact(fd, t.charge.data(), n, echeance); !r)
    return std::unexpected(r.error() == EchecLecture::Fin ? EchecLecture::Invalide : r.error());
  return t;
}

}  // namespace plateforme::inline web::liaison_reseau
