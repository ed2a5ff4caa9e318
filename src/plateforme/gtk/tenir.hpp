// Objets GLib tenus par les classes du moteur : chaque enveloppe possède une
// référence et la rend une seule fois, à sa destruction ou quand on la
// remplace. Déplaçable, jamais copiée ; elle se passe telle quelle aux
// fonctions C qui empruntent le pointeur. Les variables locales prennent
// g_autoptr.
#pragma once

#include <glib-object.h>

#include <utility>

namespace plateforme::gtk {

template <class T, void (*Rendre)(T*)>
class Tenu {
 public:
  Tenu() = default;
  // Prend la référence donnée (celle d'un *_new, d'un g_object_ref, d'un
  // retour « transfer full »).
  explicit Tenu(T* p) noexcept : p_(p) {}
  Tenu(Tenu&& autre) noexcept : p_(autre.lacher()) {}
  Tenu& operator=(Tenu&& autre) noexcept {
    reset(autre.lacher());
    return *this;
  }
  Tenu(const Tenu&) = delete;
  Tenu& operator=(const Tenu&) = delete;
  ~Tenu() { reset(); }

  T* get() const noexcept { return p_; }
  operator T*() const noexcept { return p_; }  // emprunt, pour les appels C

  // Rend la référence tenue, puis tient p.
  void reset(T* p = nullptr) noexcept {
    if (T* ancien = std::exchange(p_, p)) Rendre(ancien);
  }
  // Cède la référence sans la rendre : le preneur la rendra.
  [[nodiscard]] T* lacher() noexcept { return std::exchange(p_, nullptr); }
  // Pour un paramètre de sortie (GError**…) : ce qui était tenu est rendu.
  T** sortie() noexcept {
    reset();
    return &p_;
  }

 private:
  T* p_ = nullptr;
};

namespace detail {
template <class T>
void rendre_objet(T* p) {
  g_object_unref(p);
}
}  // namespace detail

// Une référence sur un GObject (application, contexte web, connexion…).
template <class T>
using Objet = Tenu<T, detail::rendre_objet<T>>;
using ErreurGlib = Tenu<GError, g_error_free>;
using VariantTenu = Tenu<GVariant, g_variant_unref>;
using BoucleTenue = Tenu<GMainLoop, g_main_loop_unref>;

}  // namespace plateforme::gtk
