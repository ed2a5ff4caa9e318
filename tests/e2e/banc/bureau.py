"""Faux services de bureau sur un bus de session privé, pour les tests de bout
en bout : un hôte de zone de notification (org.kde.StatusNotifierWatcher) qui
note les inscriptions, lit les propriétés de l'icône et son menu dbusmenu,
clique dessus ; et un serveur de notifications (org.freedesktop.Notifications)
qui note chaque Notify.

Usage (adresse du bus : celle de la session, tests/e2e/banc/session.py) :
    with BusFactice(adresse) as bus:
        hote = bus.hote()                # prend le nom de l'observateur
        notifs = bus.notifications()
        nom = hote.attendre_inscription()
        print(hote.proprietes(nom), hote.menu(nom))
        hote.cliquer_menu(nom, "ouvrir"); hote.activer(nom)
"""

import threading
import time

import gi

gi.require_version("Gio", "2.0")
gi.require_version("GLib", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

try:  # importé comme banc.bureau ou comme bureau
    from .session import attendre  # noqa: E402
except ImportError:
    from session import attendre  # noqa: E402

OBSERVATEUR = """<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
    <signal name="StatusNotifierItemUnregistered"><arg type="s"/></signal>
    <signal name="StatusNotifierHostRegistered"/>
  </interface>
</node>"""

NOTIFICATIONS = """<node>
  <interface name="org.freedesktop.Notifications">
    <method name="Notify">
      <arg type="s" direction="in"/><arg type="u" direction="in"/><arg type="s" direction="in"/>
      <arg type="s" direction="in"/><arg type="s" direction="in"/><arg type="as" direction="in"/>
      <arg type="a{sv}" direction="in"/><arg type="i" direction="in"/><arg type="u" direction="out"/>
    </method>
    <method name="GetCapabilities"><arg type="as" direction="out"/></method>
    <method name="GetServerInformation">
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
      <arg type="s" direction="out"/><arg type="s" direction="out"/>
    </method>
    <method name="CloseNotification"><arg type="u" direction="in"/></method>
    <signal name="NotificationClosed"><arg type="u"/><arg type="u"/></signal>
  </interface>
</node>"""


class ErreurBus(Exception):
    pass


class BusFactice:
    """Une connexion au bus et une boucle GLib sur un fil à elle."""

    def __init__(self, adresse):
        self.adresse = adresse
        self.contexte = GLib.MainContext.new()
        self.boucle = GLib.MainLoop.new(self.contexte, False)
        self.connexion = None
        self._fil = None

    def __enter__(self):
        self.contexte.push_thread_default()
        try:
            self.connexion = Gio.DBusConnection.new_for_address_sync(
                self.adresse,
                Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT
                | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
                None, None)
        finally:
            self.contexte.pop_thread_default()
        self._fil = threading.Thread(target=self._tourner, daemon=True)
        self._fil.start()
        return self

    def _tourner(self):
        self.contexte.push_thread_default()
        self.boucle.run()
        self.contexte.pop_thread_default()

    def __exit__(self, *exc):
        self.boucle.quit()
        if self._fil:
            self._fil.join(timeout=5)
        if self.connexion:
            self.connexion.close_sync(None)
        return False

    def sur_boucle(self, f):
        """Exécute f sur le fil de la boucle et rend son résultat."""
        resultat = {}
        fait = threading.Event()

        def appel():
            try:
                resultat["v"] = f()
            except Exception as e:  # rendu au fil appelant
                resultat["e"] = e
            fait.set()
            return False

        self.contexte.invoke_full(GLib.PRIORITY_DEFAULT, appel)
        if not fait.wait(10):
            raise ErreurBus("la boucle du bus ne répond pas")
        if "e" in resultat:
            raise resultat["e"]
        return resultat.get("v")

    def prendre_nom(self, nom):
        def demander():
            r = self.connexion.call_sync(
                "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                "RequestName", GLib.Variant("(su)", (nom, 4)), GLib.VariantType("(u)"),
                Gio.DBusCallFlags.NONE, 5000, None)
            if r.unpack()[0] not in (1, 4):
                raise ErreurBus(f"nom {nom} déjà pris")
        self.sur_boucle(demander)

    def rendre_nom(self, nom):
        self.connexion.call_sync(
            "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
            "ReleaseName", GLib.Variant("(s)", (nom,)), None, Gio.DBusCallFlags.NONE, 5000, None)

    def hote(self, inscrit=True):
        """Observateur de la zone ; inscrit=False : il est là mais dit
        qu'aucun hôte n'affiche les icônes."""
        return HoteZone(self, inscrit)

    def notifications(self, capacites=("body",), delai=0.0, muettes=()):
        """Serveur de notifications ; delai : secondes avant chaque réponse
        (le serveur reste joignable pendant ce temps) ; muettes : méthodes
        auxquelles il ne répond jamais."""
        return ServeurNotifications(self, list(capacites), delai, muettes)

    def appeler(self, service, chemin, interface, methode, arguments=None, type_reponse=None):
        r = self.connexion.call_sync(service, chemin, interface, methode, arguments,
                                     GLib.VariantType(type_reponse) if type_reponse else None,
                                     Gio.DBusCallFlags.NONE, 10000, None)
        return r.unpack() if r is not None else None


class HoteZone:
    """Observateur et hôte de la zone de notification."""

    NOM = "org.kde.StatusNotifierWatcher"
    CHEMIN = "/StatusNotifierWatcher"

    def __init__(self, bus, inscrit=True):
        self.bus = bus
        self.inscrit = inscrit
        self.inscriptions = []  # (expéditeur, service) dans l'ordre d'arrivée
        self._verrou = threading.Lock()
        self._enregistrement = None
        self.demarrer()

    def demarrer(self):
        info = Gio.DBusNodeInfo.new_for_xml(OBSERVATEUR).interfaces[0]

        def enregistrer():
            self._enregistrement = self.bus.connexion.register_object(
                self.CHEMIN, info, self._methode, self._propriete, None)
        self.bus.sur_boucle(enregistrer)
        self.bus.prendre_nom(self.NOM)

    def arreter(self):
        """L'hôte disparaît du bus (comme un panneau qui redémarre)."""
        self.bus.rendre_nom(self.NOM)
        self.bus.sur_boucle(lambda: self.bus.connexion.unregister_object(self._enregistrement))
        with self._verrou:
            self.inscriptions.clear()

    def _methode(self, connexion, expediteur, chemin, interface, methode, params, invocation):
        if methode == "RegisterStatusNotifierItem":
            service = params.unpack()[0]
            with self._verrou:
                self.inscriptions.append((expediteur, service))
            connexion.emit_signal(None, self.CHEMIN, interface, "StatusNotifierItemRegistered",
                                  GLib.Variant("(s)", (service,)))
        invocation.return_value(None)

    def _propriete(self, connexion, expediteur, chemin, interface, nom):
        with self._verrou:
            services = [s for _, s in self.inscriptions]
        return {
            "RegisteredStatusNotifierItems": GLib.Variant("as", services),
            "IsStatusNotifierHostRegistered": GLib.Variant("b", self.inscrit),
            "ProtocolVersion": GLib.Variant("i", 0),
        }.get(nom)

    def attendre_inscription(self, nombre=1, delai=30.0):
        """Attend la n-ième inscription ; rend le service inscrit."""
        def vue():
            with self._verrou:
                return self.inscriptions[nombre - 1][1] if len(self.inscriptions) >= nombre else None
        return attendre(vue, delai, quoi="l'inscription d'une icône")

    # --- l'icône vue de l'hôte

    def _cible(self, service):
        # Un service peut être un nom de bus (objet /StatusNotifierItem) ou un chemin.
        if service.startswith("/"):
            with self._verrou:
                expediteur = next(e for e, s in self.inscriptions if s == service)
            return expediteur, service
        return service, "/StatusNotifierItem"

    def proprietes(self, service):
        nom, chemin = self._cible(service)
        return self.bus.appeler(nom, chemin, "org.freedesktop.DBus.Properties", "GetAll",
                                GLib.Variant("(s)", ("org.kde.StatusNotifierItem",)), "(a{sv})")[0]

    def activer(self, service, x=0, y=0):
        nom, chemin = self._cible(service)
        self.bus.appeler(nom, chemin, "org.kde.StatusNotifierItem", "Activate",
                         GLib.Variant("(ii)", (x, y)))

    def activer_secondaire(self, service, x=0, y=0):
        nom, chemin = self._cible(service)
        self.bus.appeler(nom, chemin, "org.kde.StatusNotifierItem", "SecondaryActivate",
                         GLib.Variant("(ii)", (x, y)))

    def menu(self, service):
        """Le menu tel que l'hôte le lit (GetLayout) : liste de dictionnaires
        {"id_dbus", "type", "label", "enabled", "toggle-type", "toggle-state"}."""
        nom, _ = self._cible(service)
        chemin_menu = self.proprietes(service)["Menu"]
        _, (_, _, enfants) = self.bus.appeler(
            nom, chemin_menu, "com.canonical.dbusmenu", "GetLayout",
            GLib.Variant("(iias)", (0, -1, [])), "(u(ia{sv}av))")
        entrees = []
        for (id_dbus, props, _) in enfants:
            e = {"id_dbus": id_dbus, "type": props.get("type", "standard"),
                 "label": props.get("label", ""), "enabled": props.get("enabled", True),
                 "visible": props.get("visible", True)}
            if "toggle-type" in props:
                e["toggle-type"] = props["toggle-type"]
                e["toggle-state"] = props.get("toggle-state", -1)
            entrees.append(e)
        return entrees

    def cliquer_menu(self, service, texte):
        """Clique l'entrée de menu de ce texte, comme l'hôte le fait (Event "clicked")."""
        nom, _ = self._cible(service)
        chemin_menu = self.proprietes(service)["Menu"]
        entree = next(e for e in self.menu(service) if e["label"] == texte)
        self.bus.appeler(nom, chemin_menu, "com.canonical.dbusmenu", "Event",
                         GLib.Variant("(isvu)", (entree["id_dbus"], "clicked",
                                                 GLib.Variant("i", 0), 0)))


class ServeurNotifications:
    """Faux org.freedesktop.Notifications : note (application, titre, corps)."""

    NOM = "org.freedesktop.Notifications"
    CHEMIN = "/org/freedesktop/Notifications"

    def __init__(self, bus, capacites, delai=0.0, muettes=()):
        self.bus = bus
        self.capacites = capacites
        self.delai = delai
        self.muettes = set(muettes)
        self.sans_reponse = []  # invocations gardées sans réponse (méthodes muettes)
        self.recues = []
        self.details = []  # (icône de l'application, indices) de chaque Notify
        self.capacites_demandees = 0
        self.instants = []  # time.time() à l'arrivée de chaque Notify, avant tout délai
        self._verrou = threading.Lock()
        info = Gio.DBusNodeInfo.new_for_xml(NOTIFICATIONS).interfaces[0]
        self.bus.sur_boucle(lambda: self.bus.connexion.register_object(
            self.CHEMIN, info, self._methode, None, None))
        self.bus.prendre_nom(self.NOM)

    def _methode(self, connexion, expediteur, chemin, interface, methode, params, invocation):
        if methode == "Notify":
            with self._verrou:
                self.instants.append(time.time())
        if methode in self.muettes:
            # Gardée : l'appelant n'a ni réponse ni erreur, il attend.
            with self._verrou:
                self.sans_reponse.append((methode, invocation))
            return
        if self.delai and methode in ("Notify", "GetCapabilities"):
            # Serveur lent : la réponse part plus tard, la boucle reste libre.
            source = GLib.timeout_source_new(int(self.delai * 1000))
            source.set_callback(lambda *_: self._repondre(methode, params, invocation) or False)
            source.attach(self.bus.contexte)
            return
        self._repondre(methode, params, invocation)

    def _repondre(self, methode, params, invocation):
        if methode == "Notify":
            application, _, icone, titre, corps, _, indices, _ = params.unpack()
            with self._verrou:
                self.recues.append((application, titre, corps))
                self.details.append((icone, indices))
                n = len(self.recues)
            invocation.return_value(GLib.Variant("(u)", (n,)))
        elif methode == "GetCapabilities":
            with self._verrou:
                self.capacites_demandees += 1
            invocation.return_value(GLib.Variant("(as)", (self.capacites,)))
        elif methode == "GetServerInformation":
            invocation.return_value(GLib.Variant("(ssss)", ("factice", "orniq", "1", "1.2")))
        else:
            invocation.return_value(None)

    def attendre(self, nombre=1, delai=20.0):
        def vues():
            with self._verrou:
                return list(self.recues) if len(self.recues) >= nombre else None
        return attendre(vues, delai, quoi="une notification")
