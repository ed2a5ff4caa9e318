"""Session de bureau jetable pour les tests de bout en bout.

Un serveur X virtuel (Xvfb, écran libre choisi par lui-même), un bus D-Bus de
session privé, des dossiers XDG dans un dossier temporaire, puis le vrai
programme (chemin dans ORNIQ_BINAIRE). Tout est arrêté et effacé à la sortie
du bloc `with`. Aucun état de la machine n'est touché.

Usage :
    from session import Session
    with Session() as s:
        p = s.lancer()
        fen = s.attendre_fenetre("ORNIQ")
        print(s.geometrie(fen), s.visible(fen))
        s.demander_fermeture(fen)

Pour ce qui traverse TLS, lancer le test à l'intérieur du banc réseau
(tests/e2e/banc/reseau.py) : Xvfb et le bus démarrent alors dans son espace de
noms, comme il le faut.
"""

import ctypes
import os
import shutil
import signal
import subprocess
import tempfile
import time

PYTHON = "/usr/bin/python3"


class ErreurSession(Exception):
    pass


def attendre(condition, delai=20.0, pas=0.1, quoi="la condition"):
    """Attend que condition() rende une valeur vraie ; la rend. Échoue après delai."""
    fin = time.monotonic() + delai
    while True:
        v = condition()
        if v:
            return v
        if time.monotonic() > fin:
            raise ErreurSession(f"délai dépassé en attendant {quoi}")
        time.sleep(pas)


def champs_stat(pid):
    """Les champs de /proc/<pid>/stat après le nom (état, parent, groupe…),
    ou None si le processus n'existe plus. Le nom peut contenir espaces et
    parenthèses : on coupe à la dernière."""
    try:
        with open(f"/proc/{pid}/stat", "rb") as f:
            return f.read().rsplit(b")", 1)[1].split()
    except (OSError, IndexError):
        return None


def ramasser_orphelins(groupe):
    """Ramasse les zombies du groupe devenus nos enfants, sauf son chef.

    Dans le banc réseau (unshare --pid), ce processus est le PID 1 de son
    espace : les processus de WebKit et de bubblewrap laissés orphelins lui
    reviennent, et restent zombies (donc le groupe reste vivant pour killpg)
    tant qu'il ne les attend pas. Le chef du groupe (le programme lancé) reste
    à son Popen, qui garde ainsi son vrai code de sortie."""
    moi = os.getpid()
    for nom in os.listdir("/proc"):
        if not nom.isdigit() or int(nom) == groupe:
            continue
        champs = champs_stat(nom)
        if champs and champs[0] == b"Z" and int(champs[1]) == moi and int(champs[2]) == groupe:
            try:
                os.waitpid(int(nom), os.WNOHANG)
            except ChildProcessError:
                pass


class Processus:
    """Un programme lancé dans la session ; sorties dans des fichiers."""

    def __init__(self, popen, sortie, erreurs):
        self.popen = popen
        self.chemin_sortie = sortie
        self.chemin_erreurs = erreurs

    @property
    def pid(self):
        return self.popen.pid

    def vivant(self):
        return self.popen.poll() is None

    def attendre_fin(self, delai=20.0):
        try:
            return self.popen.wait(timeout=delai)
        except subprocess.TimeoutExpired:
            raise ErreurSession(f"le processus {self.pid} ne s'est pas terminé")

    def sortie(self):
        with open(self.chemin_sortie, encoding="utf-8", errors="replace") as f:
            return f.read()

    def erreurs(self):
        with open(self.chemin_erreurs, encoding="utf-8", errors="replace") as f:
            return f.read()

    def arreter(self):
        # Le groupe entier, même si son premier processus est déjà sorti : les
        # processus de WebKit et un programme relancé par lui-même y restent.
        try:
            os.killpg(self.popen.pid, signal.SIGTERM)
        except ProcessLookupError:
            return
        try:
            self.popen.wait(timeout=5)
        except subprocess.TimeoutExpired:
            pass
        fin = time.monotonic() + 5
        while time.monotonic() < fin:
            try:
                os.killpg(self.popen.pid, 0)
            except ProcessLookupError:
                return
            ramasser_orphelins(self.popen.pid)
            time.sleep(0.05)
        try:
            os.killpg(self.popen.pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
        if self.popen.poll() is None:
            self.popen.wait(timeout=5)


class Session:
    def __init__(self, binaire=None, largeur=1920, hauteur=1080, garder=False):
        self.binaire = binaire or os.environ.get("ORNIQ_BINAIRE")
        self.largeur = largeur
        self.hauteur = hauteur
        self.garder = garder  # garder le dossier temporaire (débogage)
        self.dossier = None
        self.env = None
        self.affichage = None
        self._xvfb = None
        self._dbus = None
        self._processus = []
        self._compteur = 0

    # ------------------------------------------------------------ cycle de vie

    def __enter__(self):
        try:
            self.demarrer()
        except BaseException:
            self.arreter()
            raise
        return self

    def __exit__(self, *exc):
        self.arreter()
        return False

    def demarrer(self):
        self.dossier = tempfile.mkdtemp(prefix="orniq-session-")
        for d in ("config", "data", "cache", "runtime", "home", "journaux"):
            os.makedirs(os.path.join(self.dossier, d), mode=0o700)
        self._partage_systeme()
        self._demarrer_xvfb()
        env = {
            "PATH": os.environ.get("PATH", "/usr/bin:/bin"),
            "LANG": "C.UTF-8",
            "HOME": self.chemin("home"),
            "DISPLAY": self.affichage,
            "XDG_CONFIG_HOME": self.chemin("config"),
            "XDG_DATA_HOME": self.chemin("data"),
            "XDG_CACHE_HOME": self.chemin("cache"),
            "XDG_RUNTIME_DIR": self.chemin("runtime"),
            "XDG_DATA_DIRS": self.chemin("partage"),
            "GDK_BACKEND": "x11",
            "NO_AT_BRIDGE": "1",
            "GTK_A11Y": "none",
            "LIBGL_ALWAYS_SOFTWARE": "1",
        }
        for k in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS"):
            if k in os.environ:
                env[k] = os.environ[k]
        self.env = env
        self._demarrer_dbus()

    # Ce que la machine a installé pour les applications (icônes du thème,
    # entrées de bureau, /usr/local) ne change aucun résultat : le partage
    # du système est vu sans eux, et le thème d'icônes est « hicolor » vide.
    SANS = ("icons", "pixmaps", "applications")

    def _partage_systeme(self):
        partage = self.chemin("partage")
        os.makedirs(os.path.join(partage, "icons", "hicolor"))
        for nom in os.listdir("/usr/share"):
            if nom not in self.SANS:
                os.symlink(os.path.join("/usr/share", nom), os.path.join(partage, nom))
        index = "/usr/share/icons/hicolor/index.theme"
        if os.path.exists(index):
            shutil.copyfile(index, os.path.join(partage, "icons", "hicolor", "index.theme"))
        os.makedirs(self.chemin("config", "gtk-3.0"))
        with open(self.chemin("config", "gtk-3.0", "settings.ini"), "w") as f:
            f.write("[Settings]\ngtk-icon-theme-name=hicolor\n")

    def arreter(self):
        for p in reversed(self._processus):
            try:
                p.arreter()
            except Exception:
                pass
        self._processus = []
        for attr in ("_dbus", "_xvfb"):
            p = getattr(self, attr)
            if p is not None and p.poll() is None:
                p.terminate()
                try:
                    p.wait(timeout=5)
                except subprocess.TimeoutExpired:
                    p.kill()
                    p.wait(timeout=5)
            if p is not None and p.stdout:
                p.stdout.close()
            setattr(self, attr, None)
        if self.dossier and not self.garder:
            shutil.rmtree(self.dossier, ignore_errors=True)

    def chemin(self, *parties):
        return os.path.join(self.dossier, *parties)

    def _demarrer_xvfb(self):
        # Les bancs lancés en parallèle partagent /tmp, donc les fichiers de
        # verrou des affichages, mais pas leurs espaces de processus : deux
        # Xvfb peuvent se disputer le même numéro et l'un renonce. On réessaie.
        for essai in range(5):
            lecture, ecriture = os.pipe()
            self._xvfb = subprocess.Popen(
                ["Xvfb", "-displayfd", str(ecriture), "-screen", "0",
                 f"{self.largeur}x{self.hauteur}x24", "-nolisten", "tcp", "-noreset"],
                pass_fds=(ecriture,), stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                start_new_session=True)
            os.close(ecriture)
            with os.fdopen(lecture) as f:
                numero = f.readline().strip()
            if numero:
                self.affichage = f":{numero}"
                return
            if self._xvfb.poll() is None:
                self._xvfb.kill()
            self._xvfb.wait(timeout=5)
            time.sleep(0.2 * (essai + 1))
        raise ErreurSession("Xvfb n'a pas démarré")

    def _demarrer_dbus(self):
        self._dbus = subprocess.Popen(
            ["dbus-daemon", "--session", "--nofork", "--nopidfile", "--print-address=1"],
            stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=self.env,
            start_new_session=True, text=True)
        adresse = self._dbus.stdout.readline().strip()
        if not adresse:
            raise ErreurSession("dbus-daemon n'a pas démarré")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = adresse

    # --------------------------------------------------------------- programmes

    def lancer(self, *arguments, binaire=None, env=None, cwd=None):
        """Lance le programme (par défaut ORNIQ_BINAIRE) dans la session."""
        programme = binaire or self.binaire
        if not programme:
            raise ErreurSession("ORNIQ_BINAIRE n'est pas défini")
        return self.lancer_commande([programme, *arguments], env=env, cwd=cwd)

    def lancer_commande(self, commande, env=None, cwd=None):
        self._compteur += 1
        n = self._compteur
        sortie = self.chemin("journaux", f"{n}.out")
        erreurs = self.chemin("journaux", f"{n}.err")
        e = dict(self.env)
        # Une valeur None retire la variable (lancée sans affichage…).
        for k, v in (env or {}).items():
            if v is None:
                e.pop(k, None)
            else:
                e[k] = v
        with open(sortie, "wb") as fo, open(erreurs, "wb") as fe:
            popen = subprocess.Popen(commande, stdin=subprocess.DEVNULL, stdout=fo, stderr=fe,
                                     env=e, cwd=cwd or self.chemin("home"),
                                     start_new_session=True)
        p = Processus(popen, sortie, erreurs)
        self._processus.append(p)
        return p

    def executer(self, commande, delai=20.0):
        """Lance une commande dans l'environnement de la session et attend sa fin."""
        return subprocess.run(commande, env=self.env, capture_output=True, text=True,
                              timeout=delai)

    def navigateur_factice(self):
        """Installe un navigateur par défaut factice : chaque adresse qu'on lui
        confie est ajoutée, une par ligne, au fichier rendu. GIO choisit le
        programme par défaut d'après mimeapps.list et les fichiers .desktop des
        dossiers XDG de la session ; c'est ce qu'un test doit remplacer."""
        journal = self.chemin("navigateur.txt")
        script = self.chemin("navigateur.sh")
        with open(script, "w") as f:
            f.write(f'#!/bin/sh\nprintf "%s\\n" "$1" >> "{journal}"\n')
        os.chmod(script, 0o755)
        apps = self.chemin("data", "applications")
        os.makedirs(apps, exist_ok=True)
        types = ["x-scheme-handler/http", "x-scheme-handler/https",
                 "x-scheme-handler/mailto", "x-scheme-handler/tel", "x-scheme-handler/sip",
                 "x-scheme-handler/sips", "x-scheme-handler/callto", "text/html"]
        with open(os.path.join(apps, "navigateur-factice.desktop"), "w") as f:
            f.write("[Desktop Entry]\nType=Application\nName=Navigateur factice\n"
                    f"Exec={script} %u\nMimeType={';'.join(types)};\nNoDisplay=true\n")
        with open(self.chemin("config", "mimeapps.list"), "w") as f:
            f.write("[Default Applications]\n")
            for t in types:
                f.write(f"{t}=navigateur-factice.desktop\n")
        open(journal, "a").close()
        return journal

    # ----------------------------------------------------------------- fenêtres

    def _xdotool(self, *args):
        r = self.executer(["xdotool", *args])
        return r.stdout.split() if r.returncode == 0 else []

    def fenetres(self, titre=None, pid=None, visibles=False):
        """Identifiants X des fenêtres de premier niveau au titre exact donné."""
        args = ["search"]
        if visibles:
            args.append("--onlyvisible")
        if pid is not None:
            args += ["--pid", str(pid)]
        if titre is not None:
            args += ["--name", "^" + _echapper_regex(titre) + "$"]
        else:
            args += ["--name", "."]
        ids = [int(i) for i in self._xdotool(*args)]
        # Ne garder que les fenêtres qui portent vraiment ce titre (xdotool
        # accepte aussi les correspondances sur la classe).
        if titre is not None:
            ids = [i for i in ids if self.titre(i) == titre]
        # La fenêtre « meneuse » de GDK (jamais montrée) porte aussi le nom de
        # l'application : seules les vraies fenêtres ont un type.
        return [i for i in ids if self._a_un_type(i)]

    def _a_un_type(self, fenetre):
        r = self.executer(["xprop", "-id", str(fenetre), "_NET_WM_WINDOW_TYPE"])
        return "_NET_WM_WINDOW_TYPE(ATOM)" in r.stdout

    def attendre_fenetre(self, titre, delai=30.0, visible=None):
        def trouver():
            for i in self.fenetres(titre):
                if visible is None or self.visible(i) == visible:
                    return i
            return None
        return attendre(trouver, delai, quoi=f"la fenêtre « {titre} »")

    def titre(self, fenetre):
        r = self.executer(["xdotool", "getwindowname", str(fenetre)])
        return r.stdout.rstrip("\n") if r.returncode == 0 else None

    def geometrie(self, fenetre):
        """(x, y, largeur, hauteur) de la fenêtre."""
        r = self.executer(["xwininfo", "-id", str(fenetre)])
        champs = {}
        for ligne in r.stdout.splitlines():
            if ":" in ligne:
                k, _, v = ligne.strip().partition(":")
                champs[k.strip()] = v.strip()
        return (int(champs.get("Absolute upper-left X", 0)),
                int(champs.get("Absolute upper-left Y", 0)),
                int(champs.get("Width", 0)), int(champs.get("Height", 0)))

    def visible(self, fenetre):
        r = self.executer(["xwininfo", "-id", str(fenetre)])
        return "Map State: IsViewable" in r.stdout

    def taille_minimale(self, fenetre):
        """(largeur, hauteur) minimales annoncées au gestionnaire (WM_NORMAL_HINTS)."""
        r = self.executer(["xprop", "-id", str(fenetre), "WM_NORMAL_HINTS"])
        for ligne in r.stdout.splitlines():
            ligne = ligne.strip()
            if ligne.startswith("program specified minimum size:"):
                l, _, h = ligne.split(":", 1)[1].strip().partition(" by ")
                return int(l), int(h)
        return None

    def demander_fermeture(self, fenetre):
        """Demande de fermeture comme le bouton de la barre de titre : message
        WM_DELETE_WINDOW (ce n'est pas une destruction de la fenêtre)."""
        _x11_message_fermeture(self.affichage, fenetre)

    def focaliser(self, fenetre):
        """Donne le focus clavier à la fenêtre (sans gestionnaire de fenêtres :
        XSetInputFocus)."""
        self.executer(["xdotool", "windowfocus", "--sync", str(fenetre)])

    def taper(self, fenetre, texte):
        """Frappe réelle (XTEST) dans la fenêtre, qui reçoit d'abord le focus."""
        self.focaliser(fenetre)
        self.executer(["xdotool", "type", "--delay", "15", texte], delai=60.0)

    def touche(self, fenetre, *touches):
        """Touches nommées à la xdotool (Return, alt+F4…)."""
        self.focaliser(fenetre)
        self.executer(["xdotool", "key", *touches])

    def capture(self, chemin):
        """Capture de l'écran entier au format PNG."""
        r = self.executer(["import", "-window", "root", chemin], delai=30.0)
        if r.returncode != 0:
            raise ErreurSession("capture impossible : " + r.stderr)
        return chemin


def _echapper_regex(texte):
    return "".join("\\" + c if c in ".^$*+?()[]{}|\\" else c for c in texte)


# --- envoi d'un ClientMessage WM_PROTOCOLS/WM_DELETE_WINDOW par la Xlib

class _XClientMessageEvent(ctypes.Structure):
    _fields_ = [
        ("type", ctypes.c_int),
        ("serial", ctypes.c_ulong),
        ("send_event", ctypes.c_int),
        ("display", ctypes.c_void_p),
        ("window", ctypes.c_ulong),
        ("message_type", ctypes.c_ulong),
        ("format", ctypes.c_int),
        ("data", ctypes.c_long * 5),
    ]


class _XEvent(ctypes.Union):
    _fields_ = [("xclient", _XClientMessageEvent), ("pad", ctypes.c_long * 24)]


def _x11_message_fermeture(affichage, fenetre):
    x = ctypes.CDLL("libX11.so.6")
    x.XOpenDisplay.restype = ctypes.c_void_p
    x.XOpenDisplay.argtypes = [ctypes.c_char_p]
    x.XInternAtom.restype = ctypes.c_ulong
    x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
    x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long,
                             ctypes.POINTER(_XEvent)]
    x.XFlush.argtypes = [ctypes.c_void_p]
    x.XCloseDisplay.argtypes = [ctypes.c_void_p]
    d = x.XOpenDisplay(affichage.encode())
    if not d:
        raise ErreurSession("affichage X injoignable")
    try:
        ev = _XEvent()
        ev.xclient.type = 33  # ClientMessage
        ev.xclient.window = fenetre
        ev.xclient.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
        ev.xclient.format = 32
        ev.xclient.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
        ev.xclient.data[1] = 0  # CurrentTime
        x.XSendEvent(d, fenetre, 0, 0, ctypes.byref(ev))
        x.XFlush(d)
    finally:
        x.XCloseDisplay(d)


# --- demandes de réduction (WM_CHANGE_STATE, IconicState) vues de la racine

class EcouteReductions:
    """Sans gestionnaire de fenêtres, une demande de réduction n'a pas
    d'effet visible : on note les messages WM_CHANGE_STATE (IconicState) que
    les clients envoient à la racine, comme un gestionnaire les recevrait."""

    def __init__(self, affichage):
        import threading
        self.reduites = []
        self._fin = threading.Event()
        self._pret = threading.Event()
        self._fil = threading.Thread(target=self._ecouter, args=(affichage,), daemon=True)
        self._fil.start()
        if not self._pret.wait(10):
            raise ErreurSession("écoute des réductions impossible")

    def _ecouter(self, affichage):
        x = ctypes.CDLL("libX11.so.6")
        x.XOpenDisplay.restype = ctypes.c_void_p
        x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        x.XDefaultRootWindow.restype = ctypes.c_ulong
        x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        x.XSelectInput.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_long]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XPending.argtypes = [ctypes.c_void_p]
        x.XNextEvent.argtypes = [ctypes.c_void_p, ctypes.POINTER(_XEvent)]
        x.XFlush.argtypes = [ctypes.c_void_p]
        x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        d = x.XOpenDisplay(affichage.encode())
        if not d:
            return
        changement = x.XInternAtom(d, b"WM_CHANGE_STATE", 0)
        x.XSelectInput(d, x.XDefaultRootWindow(d), 1 << 19)  # SubstructureNotifyMask
        x.XFlush(d)
        self._pret.set()
        ev = _XEvent()
        while not self._fin.is_set():
            while x.XPending(d):
                x.XNextEvent(d, ctypes.byref(ev))
                c = ev.xclient
                if c.type == 33 and c.message_type == changement and c.data[0] == 3:
                    self.reduites.append(c.window)
            time.sleep(0.05)
        x.XCloseDisplay(d)

    def arreter(self):
        self._fin.set()
        self._fil.join(timeout=5)
