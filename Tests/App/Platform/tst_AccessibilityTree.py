#!/usr/bin/python3
"""The running application read through the desktop's accessibility bus (AT-SPI), as a screen
reader reads it: the lock screen, the vault home, an entry and each sheet.

Run inside with-x-session.sh and with-session-services.sh (a private X server and session bus);
this script starts the accessibility bus itself. Arguments: the application and its command-line
tool. On every screen it checks that each showing interactive element has a name that says what
it does (not an icon identifier), that no password field hands out its text (neither through its
text interface nor in a change notification), and that every text field answers each character,
word, line and sentence query at every offset within a second. It prints the first ten Tab stops
of each screen."""

import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import time

MASTER = "Correct-Horse-42"
WRONG = "Wrong-Horse-42"
DECOY = "Decoy-Horse-42"
ENTRY_PASSWORD = "Sw0rdfish-Entry"
TYPED_SECRET = "Zq9-Typed"

failures = []


def fail(message):
    failures.append(message)
    print("FAIL: " + message, flush=True)


def check(condition, message):
    if not condition:
        fail(message)
    return condition


def wait_for(condition, timeout, what):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        value = condition()
        if value:
            return value
        pump(0.05)
    raise TimeoutError(what)


def run_cli(cli, home, arguments, lines):
    environment = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
                       XDG_CONFIG_HOME=os.path.join(home, ".config"))
    result = subprocess.run([cli] + arguments, input="".join(line + "\n" for line in lines).encode(),
                            env=environment, capture_output=True, timeout=60)
    if result.returncode != 0:
        raise RuntimeError("%s failed: %s" % (arguments, result.stderr.decode(errors="replace")))


def bus_has_owner(name):
    reply = subprocess.run(["dbus-send", "--session", "--print-reply", "--dest=org.freedesktop.DBus",
                            "/org/freedesktop/DBus", "org.freedesktop.DBus.NameHasOwner", "string:" + name],
                           capture_output=True, timeout=10)
    return b"boolean true" in reply.stdout


# --- the accessibility tree -------------------------------------------------------------------

pyatspi = None
Atspi = None
GLib = None


def pump(seconds):
    """Waits while delivering the bus's events to our listeners."""
    context = GLib.MainContext.default()
    deadline = time.monotonic() + seconds
    while time.monotonic() < deadline:
        while context.pending():
            context.iteration(False)
        time.sleep(0.01)


INTERACTIVE = None
TEXT_ROLES = None
ICON_IDENTIFIER = re.compile(r"^[a-z0-9]+(\.[a-z0-9]+)*$")


def safe(call, default=None):
    try:
        return call()
    except Exception:
        return default


def showing(node):
    states = safe(lambda: node.getState())
    return bool(states) and states.contains(pyatspi.STATE_SHOWING) and states.contains(pyatspi.STATE_VISIBLE)


def walk(node, only_showing=True, depth=0):
    """Every node under `node` (itself included) that shows, depth first in tree order."""
    if node is None or depth > 60:
        return
    if only_showing and depth > 0 and not showing(node):
        return
    yield node
    for index in range(safe(lambda: node.childCount, 0)):
        child = safe(lambda: node.getChildAtIndex(index))
        yield from walk(child, only_showing, depth + 1)


def describe(node):
    return "%s %r" % (safe(lambda: node.getRoleName(), "?"), safe(lambda: node.name, "?"))


def find(root, predicate):
    for node in walk(root):
        if predicate(node):
            return node
    return None


def named(root, name, role=None):
    return find(root, lambda node: safe(lambda: node.name) == name
                and (role is None or safe(lambda: node.getRole()) == role))


def focused(root):
    """The focused element: the innermost of the nodes that report focus (a focus scope reports the
    focus of what it holds)."""
    found = None
    for node in walk(root):
        if safe(lambda: node.getState().contains(pyatspi.STATE_FOCUSED), False):
            found = node
    return found


def activate(node):
    """Presses a button through its accessible action, as a screen reader does."""
    actions = node.queryAction()
    names = [actions.getName(index) for index in range(actions.nActions)]
    for wanted in ("Press", "press", "Toggle", "toggle"):
        if wanted in names:
            actions.doAction(names.index(wanted))
            return
    raise AssertionError("%s has no press action: %s" % (describe(node), names))


def text_of(node):
    text = safe(lambda: node.queryText())
    if text is None:
        return None
    return text.getText(0, -1)


# --- input -------------------------------------------------------------------------------------

def xdotool(*arguments):
    subprocess.run(["xdotool"] + list(arguments), check=True, timeout=20)


def type_text(text):
    xdotool("type", "--delay", "25", text)


KEY_SYMBOLS = {"Tab": 0xff09, "Return": 0xff0d, "Down": 0xff54, "Escape": 0xff1b, "BackSpace": 0xff08}


def press(*keys):
    # Plain keys through the accessibility registry, as a screen reader sends them (no process to
    # start for each); combinations through xdotool.
    if all(key in KEY_SYMBOLS for key in keys):
        for key in keys:
            Atspi.generate_keyboard_event(KEY_SYMBOLS[key], None, Atspi.KeySynthType.SYM)
            pump(0.02)
    else:
        xdotool("key", "--delay", "30", *keys)


# --- the checks --------------------------------------------------------------------------------

def check_names(root, screen):
    for node in walk(root):
        role = safe(lambda: node.getRole())
        if role not in INTERACTIVE:
            continue
        name = safe(lambda: node.name, "")
        check(name.strip() != "", "%s: %s has no name" % (screen, describe(node)))
        check(not ICON_IDENTIFIER.match(name), "%s: %s is named by an icon identifier" % (screen, describe(node)))


def check_boundaries(root, screen):
    """Every text field answers every boundary query at every offset within a second (the
    accessibility library's timeout is set to a second, so a slower answer fails the call)."""
    kinds = [pyatspi.TEXT_BOUNDARY_CHAR, pyatspi.TEXT_BOUNDARY_WORD_START, pyatspi.TEXT_BOUNDARY_WORD_END,
             pyatspi.TEXT_BOUNDARY_SENTENCE_START, pyatspi.TEXT_BOUNDARY_LINE_START]
    fields = [node for node in walk(root) if safe(lambda: node.getRole()) in TEXT_ROLES]
    for node in fields:
        text = safe(lambda: node.queryText())
        if text is None:
            continue
        count = text.characterCount
        for offset in range(0, count + 2):
            for kind in kinds:
                for query in (text.getTextAtOffset, text.getTextBeforeOffset, text.getTextAfterOffset):
                    started = time.monotonic()
                    try:
                        query(offset, kind)
                    except Exception as error:
                        # A page that slid out while we read it took its fields along: gone, not stuck.
                        if "No such object" in str(error):
                            break
                        fail("%s: %s: %s(%d, %s) did not return: %s" % (screen, describe(node), query.__name__,
                                                                         offset, kind, error))
                        return
                    check(time.monotonic() - started < 1.0, "%s: %s answered slowly" % (screen, describe(node)))
    return len(fields)


def check_password_fields(root, screen, secrets):
    fields = [node for node in walk(root) if safe(lambda: node.getRole()) == pyatspi.ROLE_PASSWORD_TEXT]
    for node in fields:
        check(safe(lambda: node.name, "").strip() != "", "%s: a password field has no name" % screen)
        text = safe(lambda: node.queryText())
        if text is None:
            continue
        readable = [text.getText(0, -1)]
        for offset in range(text.characterCount + 1):
            for kind in (pyatspi.TEXT_BOUNDARY_CHAR, pyatspi.TEXT_BOUNDARY_WORD_START, pyatspi.TEXT_BOUNDARY_LINE_START):
                readable.append(text.getTextAtOffset(offset, kind)[0])
        for piece in readable:
            for secret in secrets:
                check(not any(part in piece for part in secret_parts(secret)),
                      "%s: password field %r hands out its text: %r" % (screen, node.name, piece))
    return fields


def secret_parts(secret):
    # Any three characters in a row of the secret give it away.
    return {secret[index:index + 3] for index in range(len(secret) - 2)}


def tab_stops(events, count=10):
    """The elements the Tab key moves the focus to, as the application announces them."""
    stops = []
    for _ in range(count):
        before = events.focus_changes
        press("Tab")
        # The focus moves on at once; where it stays put (a screen with one stop) give it a moment.
        deadline = time.monotonic() + 0.5
        while time.monotonic() < deadline and events.focus_changes == before:
            pump(0.02)
        stops.append(describe(events.focus) if events.focus is not None else "(nothing focused)")
    return stops


class Events:
    """Every text, value and state change the application announces, with what it carries."""

    def __init__(self):
        self.texts = []
        # The element that took the focus last (a focus event names the element itself).
        self.focus = None
        self.focus_changes = 0

        def heard(event):
            data = event.any_data
            self.texts.append(data if isinstance(data, str) else "")
            if event.type == "object:state-changed:focused" and event.detail1 == 1:
                self.focus = event.source
                self.focus_changes += 1
        self.listener = heard
        pyatspi.Registry.registerEventListener(self.listener, "object:text-changed",
                                               "object:property-change:accessible-value", "object:state-changed")

    def carried(self, secret):
        return [text for text in self.texts if any(part in text for part in secret_parts(secret))]


# --- the run -----------------------------------------------------------------------------------

def main():
    global pyatspi, Atspi, GLib, INTERACTIVE, TEXT_ROLES
    app, cli = sys.argv[1], sys.argv[2]
    home = tempfile.mkdtemp(prefix="vellumor-a11y-")
    processes = []
    try:
        run_cli(cli, home, ["init", "--no-samples"], [MASTER, DECOY])
        run_cli(cli, home, ["add", "--title", "Mailbox", "--username", "ada@example.com", "--url",
                            "https://mail.example.com", "--totp", "--favorite"],
                [MASTER, ENTRY_PASSWORD, "JBSWY3DPEHPK3PXP"])
        run_cli(cli, home, ["add", "--title", "Bank", "--username", "ada.l"], [MASTER, ENTRY_PASSWORD])

        launcher = subprocess.Popen(["/usr/libexec/at-spi-bus-launcher", "--launch-immediately"],
                                    stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL, start_new_session=True)
        processes.append(launcher)
        deadline = time.monotonic() + 30
        while not bus_has_owner("org.a11y.Bus"):
            if time.monotonic() > deadline or launcher.poll() is not None:
                raise RuntimeError("the accessibility bus did not start")
            time.sleep(0.1)

        import gi
        gi.require_version("Atspi", "2.0")
        from gi.repository import Atspi as atspi_module, GLib as glib_module
        import pyatspi as pyatspi_module
        pyatspi, Atspi, GLib = pyatspi_module, atspi_module, glib_module
        INTERACTIVE = {pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON, pyatspi.ROLE_CHECK_BOX,
                       pyatspi.ROLE_RADIO_BUTTON, pyatspi.ROLE_COMBO_BOX, pyatspi.ROLE_TEXT,
                       pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY, pyatspi.ROLE_LIST_ITEM,
                       pyatspi.ROLE_MENU_ITEM, pyatspi.ROLE_SLIDER, pyatspi.ROLE_SCROLL_BAR, pyatspi.ROLE_LIST,
                       pyatspi.ROLE_PAGE_TAB, pyatspi.ROLE_SPIN_BUTTON, pyatspi.ROLE_DIALOG}
        TEXT_ROLES = {pyatspi.ROLE_TEXT, pyatspi.ROLE_PASSWORD_TEXT, pyatspi.ROLE_ENTRY}
        # A query that takes longer than this fails instead of waiting (milliseconds).
        Atspi.set_timeout(1000, 10000)
        events = Events()

        environment = dict(os.environ, HOME=home, XDG_DATA_HOME=os.path.join(home, ".local/share"),
                           XDG_CONFIG_HOME=os.path.join(home, ".config"), XDG_CACHE_HOME=os.path.join(home, ".cache"),
                           QT_QPA_PLATFORM="xcb", QT_LINUX_ACCESSIBILITY_ALWAYS_ON="1")
        runtime = os.path.join(home, "runtime")
        os.makedirs(runtime, mode=0o700)
        environment["XDG_RUNTIME_DIR"] = runtime
        application = subprocess.Popen([app], env=environment, start_new_session=True)
        processes.append(application)

        def window():
            desktop = pyatspi.Registry.getDesktop(0)
            for index in range(desktop.childCount):
                candidate = safe(lambda: desktop.getChildAtIndex(index))
                if candidate is not None and safe(lambda: candidate.get_process_id()) == application.pid:
                    for child_index in range(candidate.childCount):
                        frame = safe(lambda: candidate.getChildAtIndex(child_index))
                        if frame is not None and safe(lambda: frame.getRole()) == pyatspi.ROLE_FRAME:
                            return frame
            return None

        frame = wait_for(window, 60, "the application's window on the accessibility bus")
        run_screens(frame, events)
    finally:
        for process in reversed(processes):
            if process.poll() is None:
                os.killpg(process.pid, signal.SIGTERM)
                try:
                    process.wait(10)
                except subprocess.TimeoutExpired:
                    os.killpg(process.pid, signal.SIGKILL)
                    process.wait(10)
        shutil.rmtree(home, ignore_errors=True)
    if failures:
        print("%d failure(s)" % len(failures))
        return 1
    print("all checks passed")
    return 0


def screen_report(title, stops):
    print("Tab stops, %s:" % title)
    for index, stop in enumerate(stops, 1):
        print("  %2d. %s" % (index, stop))
    sys.stdout.flush()


def run_screens(frame, events):
    # The lock screen.
    field = wait_for(lambda: find(frame, lambda node: safe(lambda: node.getRole()) == pyatspi.ROLE_PASSWORD_TEXT),
                     30, "the lock screen's password field")
    wait_for(lambda: safe(lambda: field.getState().contains(pyatspi.STATE_FOCUSED)), 20, "focus in the password field")
    check_names(frame, "lock screen")
    unlock = named(frame, "解锁", pyatspi.ROLE_PUSH_BUTTON)
    if check(unlock is not None, "lock screen: no 解锁 button"):
        check(not unlock.getState().contains(pyatspi.STATE_ENABLED), "lock screen: 解锁 is enabled with an empty field")
    type_text(TYPED_SECRET)
    if unlock is not None:
        wait_for(lambda: unlock.getState().contains(pyatspi.STATE_ENABLED), 10, "解锁 enabled once typed into")
    check(len(check_password_fields(frame, "lock screen", [TYPED_SECRET])) == 1, "lock screen: one password field")
    check_boundaries(frame, "lock screen")
    check(not events.carried(TYPED_SECRET), "lock screen: a change notification carried the typed password")
    screen_report("lock screen", tab_stops(events))

    # A wrong password: the message reaches the tree.
    field.queryComponent().grabFocus()
    press("ctrl+a", "BackSpace")
    type_text(WRONG)
    press("Return")
    try:
        wait_for(lambda: named(frame, "密码不正确"), 20, "the wrong-password message in the tree")
    except TimeoutError:
        print("the tree:", [describe(node) for node in walk(frame)])
        raise
    check(not events.carried(WRONG), "lock screen: a change notification carried the wrong password")

    # The vault home: the focus lands in the search field or the list.
    type_text(MASTER)
    press("Return")
    search = wait_for(lambda: find(frame, lambda node: safe(lambda: node.name) == "搜索标题、用户名、网址"), 30,
                      "the vault home's search field")
    check(not events.carried(MASTER), "unlock: a change notification carried the master password")
    wait_for(lambda: focused(frame) is not None, 10, "a focused element on the vault home")
    landing = focused(frame)
    check(safe(lambda: landing.name) == "搜索标题、用户名、网址" or safe(lambda: landing.getRole()) == pyatspi.ROLE_LIST_ITEM,
          "vault home: the focus is on %s, not the search field or the list" % describe(landing))
    check_names(frame, "vault home")
    check_boundaries(frame, "vault home")
    rows = [node for node in walk(frame) if safe(lambda: node.getRole()) == pyatspi.ROLE_LIST_ITEM]
    names = sorted(safe(lambda: row.name, "") for row in rows)
    check(any("Mailbox" in name and "ada@example.com" in name for name in names),
          "vault home: no row named with its title and user name: %s" % names)
    for row in rows:
        check(row.getState().contains(pyatspi.STATE_FOCUSABLE), "vault home: row %r is not focusable" % row.name)
        check(safe(lambda: row.parent.getRole()) == pyatspi.ROLE_LIST, "vault home: row %r is not in a list" % row.name)
    screen_report("vault home", tab_stops(events))

    # An entry: the search narrows the list, Down opens its first row.
    search.queryComponent().grabFocus()
    wait_for(lambda: search.getState().contains(pyatspi.STATE_FOCUSED), 10, "focus in the search field")
    type_text("Ba")
    wait_for(lambda: text_of(search) == "Ba", 10, "the search text")
    press("Down")
    # The details fill in over a few frames: wait for the last of their fields and buttons too.
    def details_shown():
        fields = all(find(frame, lambda node, name=name: safe(lambda: node.name) == name and text_of(node) is not None)
                     for name in ("用户名", "密码"))
        buttons = all(named(frame, name) for name in ("复制用户名", "复制密码", "收藏"))
        return named(frame, "Bank") if fields and buttons else None
    title = wait_for(details_shown, 20, "an entry's details")
    check(title is not None, "entry: no title")
    check_entry(frame, "Bank", "ada.l")
    check_names(frame, "entry")
    check_boundaries(frame, "entry")
    check_password_fields(frame, "entry", [ENTRY_PASSWORD])
    screen_report("entry", tab_stops(events))

    # Each sheet, and the pages inside them that hold a secret.
    def new_entry(sheet):
        typed_secret_is_kept(frame, events, sheet, "new entry", "密码")
        activate(named(sheet, "密码生成器", pyatspi.ROLE_PUSH_BUTTON))
        wait_for(lambda: named(sheet, "重新生成", pyatspi.ROLE_PUSH_BUTTON), 10, "the password generator")
        check_names(sheet, "password generator")
        check_boundaries(sheet, "password generator")

    def settings(sheet):
        for page in ("修改主密码", "同步服务器"):
            activate(named(sheet, page, pyatspi.ROLE_PUSH_BUTTON))
            wait_for(lambda: find(sheet, lambda node: safe(lambda: node.getRole()) == pyatspi.ROLE_PASSWORD_TEXT),
                     10, "the %s page" % page)
            check_names(sheet, page)
            check_boundaries(sheet, page)
            typed_secret_is_kept(frame, events, sheet, page, None)
            screen_report(page + " page", tab_stops(events))
            activate(named(sheet, "设置", pyatspi.ROLE_PUSH_BUTTON))
            # The page just left stays in the tree while it slides out; its password fields must be gone
            # before the next page is searched for one.
            wait_for(lambda: named(sheet, page, pyatspi.ROLE_PUSH_BUTTON)
                     and not find(sheet, lambda node: safe(lambda: node.getRole()) == pyatspi.ROLE_PASSWORD_TEXT),
                     10, "the settings page again")

    def nothing_more(sheet):
        pass

    # The entry's own sheet and dialog: its stored password stays masked in the edit sheet.
    check_sheet(frame, events, "edit", lambda: activate(named(frame, "编辑", pyatspi.ROLE_PUSH_BUTTON)), "编辑条目",
                nothing_more)
    check_sheet(frame, events, "delete confirmation",
                lambda: activate(named(frame, "删除此条目", pyatspi.ROLE_PUSH_BUTTON)), "删除这条密码？", nothing_more)
    check_sheet(frame, events, "new entry", lambda: press("ctrl+n"), "新建条目", new_entry)
    check_sheet(frame, events, "settings", lambda: activate(named(frame, "设置", pyatspi.ROLE_PUSH_BUTTON)),
                "设置", settings)


def typed_secret_is_kept(frame, events, root, screen, name):
    """Types a secret into the first password field (or the one named `name`) of `root`: neither the
    field nor any notification hands it out."""
    field = find(root, lambda node: safe(lambda: node.getRole()) == pyatspi.ROLE_PASSWORD_TEXT
                 and (name is None or safe(lambda: node.name) == name))
    if not check(field is not None, "%s: no password field" % screen):
        return
    # A page that is still settling may take the focus back part way through the typing: the field is
    # emptied and the secret typed once more.
    for attempt in range(2):
        field.queryComponent().grabFocus()
        wait_for(lambda: field.getState().contains(pyatspi.STATE_FOCUSED), 10,
                 "focus in the %s password field" % screen)
        if attempt > 0:
            xdotool("key", "--delay", "30", "ctrl+a", "BackSpace")
        type_text(TYPED_SECRET)
        try:
            wait_for(lambda: safe(lambda: field.queryText().characterCount) == len(TYPED_SECRET), 10,
                     "the typed secret in the %s field" % screen)
            break
        except TimeoutError:
            if attempt > 0:
                raise
    check_password_fields(root, screen, [TYPED_SECRET, ENTRY_PASSWORD])
    check(not events.carried(TYPED_SECRET), "%s: a change notification carried the typed secret" % screen)


def check_entry(frame, title, username):
    for label, value in (("用户名", username),):
        node = find(frame, lambda node: safe(lambda: node.name) == label and text_of(node) is not None)
        if check(node is not None, "entry: no %s field" % label):
            check(text_of(node) == value, "entry: %s reads %r, not %r" % (label, text_of(node), value))
    password = find(frame, lambda node: safe(lambda: node.name) == "密码" and text_of(node) is not None)
    if check(password is not None, "entry: no 密码 field"):
        check(ENTRY_PASSWORD not in text_of(password), "entry: the hidden password reads in clear")
    # The details fill in over a few frames: the buttons may follow the fields.
    try:
        reveal = wait_for(lambda: named(frame, "显示密码", pyatspi.ROLE_PUSH_BUTTON), 10, "the 显示密码 button")
    except TimeoutError:
        reveal = None
    if check(reveal is not None, "entry: no 显示密码 button"):
        activate(reveal)
        try:
            wait_for(lambda: text_of(password) == ENTRY_PASSWORD, 10, "the revealed password in the tree")
        except TimeoutError:
            print("the password field reads %r" % text_of(password))
            raise
        wait_for(lambda: named(frame, "隐藏密码", pyatspi.ROLE_PUSH_BUTTON), 10, "the 隐藏密码 button")
        activate(named(frame, "隐藏密码", pyatspi.ROLE_PUSH_BUTTON))
        wait_for(lambda: ENTRY_PASSWORD not in (text_of(password) or ""), 10, "the password hidden again")
    for name in ("复制用户名", "复制密码"):
        check(named(frame, name, pyatspi.ROLE_PUSH_BUTTON) is not None, "entry: no %s button" % name)
    favourite = find(frame, lambda node: safe(lambda: node.name) == "收藏"
                     and safe(lambda: node.getRole()) in (pyatspi.ROLE_PUSH_BUTTON, pyatspi.ROLE_TOGGLE_BUTTON,
                                                           pyatspi.ROLE_CHECK_BOX))
    if check(favourite is not None, "entry: no 收藏 button"):
        check(not favourite.getState().contains(pyatspi.STATE_CHECKED), "entry: 收藏 is checked for a plain entry")
        activate(favourite)
        wait_for(lambda: favourite.getState().contains(pyatspi.STATE_CHECKED), 10, "收藏 checked once pressed")
        row = find(frame, lambda node: safe(lambda: node.getRole()) == pyatspi.ROLE_LIST_ITEM
                   and safe(lambda: node.name, "").startswith(title))
        if check(row is not None, "entry: no row for %s" % title):
            check(row.getState().contains(pyatspi.STATE_SELECTED), "entry: the shown entry's row is not selected")
            wait_for(lambda: safe(lambda: row.description) == "已收藏", 10, "the row's favourite mark")


def check_sheet(frame, events, screen, opening, heading, inside):
    opening()
    sheet = wait_for(lambda: find(frame, lambda node: safe(lambda: node.getRole()) == pyatspi.ROLE_DIALOG
                                  and safe(lambda: node.name) == heading), 20, "the %s sheet" % screen)
    check(named(frame, "搜索标题、用户名、网址") is None, "%s: the vault home behind the sheet is in the tree" % screen)
    check_names(frame, screen)
    check_boundaries(frame, screen)
    check_password_fields(frame, screen, [ENTRY_PASSWORD])
    screen_report(screen + " sheet", tab_stops(events))
    inside(sheet)
    press("Escape")
    wait_for(lambda: find(frame, lambda node: safe(lambda: node.getRole()) == pyatspi.ROLE_DIALOG) is None, 20,
             "the %s sheet to close" % screen)


if __name__ == "__main__":
    try:
        sys.exit(main())
    except TimeoutError as waited:
        print("FAIL: timed out waiting for %s" % waited)
        sys.exit(1)
