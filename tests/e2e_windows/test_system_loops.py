"""The player's tick while a loop of the system's own holds the program's thread: the
taskbar button's system menu held open. Every tick asks the device for its position (an
MCI_STATUS in Wine's trace of the MCI calls), and the end of the host is seen while the
menu is open. Wine's sequencer does not advance here (see README.md), so the range never
reaches its end; its restart inside such a loop is shown by the unit tests."""

import time

from conftest import MCI_STATUS_ITEM, MCI_WAIT, TITLE, TRACE_MCI, mci_commands, wait_until


def ticks(copy):
    """The position queries of the player's ticks so far."""
    return mci_commands(copy.stderr()).count(("MCI_STATUS", MCI_WAIT | MCI_STATUS_ITEM))


def test_ticks_go_on_while_the_system_menu_is_held_open(layout):
    layout.midi()
    host = layout.start_host()
    copy = layout.start("theme.mid", "80", "70", debug=TRACE_MCI)
    players = wait_until(lambda: not copy.running() or layout.player_windows())
    assert players and copy.running(), copy.stderr()
    # The taskbar button is the application window's.
    player = layout.windows("KelvorixApplication", TITLE)[0]["hwnd"]
    assert wait_until(lambda: ticks(copy) >= 3), copy.stderr()

    layout.probe("sysmenu", str(player))
    assert wait_until(lambda: layout.probe("menu", str(player))[0]["in_menu"]), "the system menu did not open"
    before = ticks(copy)
    time.sleep(2)
    state = layout.probe("menu", str(player))[0]
    # (Wine marks the thread in a menu's loop, not which menu.)
    assert state["in_menu"] and state["menu_owner"] == player, state
    # A tick every 120 ms: some 16 in these 2 s.
    assert ticks(copy) >= before + 3

    # The host's end, seen by a tick inside the menu's loop, ends the program.
    host.kill()
    assert copy.wait() == 0
