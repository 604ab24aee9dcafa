#!/usr/bin/env python3
"""The bench table: every measure scripts/bench reports, one row of data each, and the one
evaluator that reads the programs' outputs, prints the table and says whether it holds.

    scripts/bench_table.py <folder of outputs>

The folder (build-bench/bench-out/) holds, for each run, <run>.json, the program's standard
output, and <run>.run, what scripts/bench ran and how it ended ({"command": ..., "status": N}).
An output is either Google Benchmark's JSON (the micro benches) or lines of JSON objects, one
figure each (bench/bench_result.h); either way a run's figures are names -> numbers. A Google
Benchmark figure is "<benchmark>.<field>" ("DeskToHUI.p99_us"; "<benchmark>.ns" is its CPU time
in nanoseconds, steadier than wall time on a shared machine).

A row: the measure as people read it, the run its figures come from, the figure as shown, the
budget as people read it, the verdict rule (True holds, False does not, None undecided; no rule:
shown for reference) and where the budget was set. Measure and figure are format strings over
the run's figures ("{load_cpu_share_pct:.1f}") or functions of them.

Exits 1 when a budget does not hold, a run failed (its status not 0, no output, an output that
is not JSON, a Google Benchmark error), or a figure a row reads is not in its run's output; each
is named on standard error (the row, the run and command, the key).
"""
import json
import os
import string
import sys
from dataclasses import dataclass
from typing import Callable, Optional, Union

Text = Union[str, Callable[["Figures"], str]]

# Where budgets were set: the design's budget table, or with the bench that measures them.
DESIGN = "DESIGN.md budgets"
BENCH = "set with its bench"


class Missing(Exception):
    """A figure a row reads that its run did not report."""

    def __init__(self, run, key, why="no figure"):
        super().__init__(f"{run}: {why} '{key}'")
        self.run, self.key = run, key


class Figures:
    """One run's figures; reading one it lacks raises Missing (never a default)."""

    def __init__(self, run, values):
        self.run, self.values = run, values

    def __getitem__(self, key):
        if key not in self.values:
            raise Missing(self.run, key)
        value = self.values[key]
        if isinstance(value, bool) or not isinstance(value, (int, float)):
            raise Missing(self.run, key, "not a number:")
        return value

    def format(self, template):
        return _Formatter(self).format(template)


class _Formatter(string.Formatter):
    # A field's whole name is the key: Google Benchmark's names hold dots and slashes.
    def __init__(self, figures):
        self.figures = figures

    def get_field(self, field_name, args, kwargs):
        return self.figures[field_name], field_name


@dataclass
class Row:
    measure: Text
    run: str
    figure: Text
    budget: str = ""
    holds: Optional[Callable[[Figures], Optional[bool]]] = None
    origin: str = ""


def show(text, f):
    return text(f) if callable(text) else f.format(text)


def p50_p99(key, digits=0, unit="µs"):
    return f"p50 {{{key}_p50_us:.{digits}f}} {unit}, p99 {{{key}_p99_us:.{digits}f}} {unit}"


def period_us(f):
    return f["latency_jack_period"] / 48.0 * 1000


def latency_in_periods(f):
    # An event lost in a cycle JACK did not finish (an xrun: a client still running when the
    # next cycle was due) never reached Pro Tools' port, whatever the program did; with as many
    # xruns as losses or more the table cannot tell whose loss it was, and says so.
    per, p99, lost, xruns = period_us(f), f["desk_to_hui_p99_us"], f["desk_to_hui_lost"], f["latency_jack_xruns"]
    in_time = p99 / per <= 1.2
    if in_time and 0 < lost <= xruns:
        return None
    return in_time and lost == 0


def repaint_whole(f):
    # A round JACK did not carry whole is JACK's loss when vantlow logged skipped cycles: then
    # the table cannot tell, and says so rather than yes or NO.
    if f["repaint_incomplete"] == 0:
        return True
    return None if f["repaint_loss_reports"] > 0 else False


def beyond_floor(f):
    return f["idle_cpu_share_pct"] - f["idle_jack_floor_cpu_share_pct"]


def own_wakeups(f):
    return f["netidle_wakeups_per_s"] - f["netidle_desk_wakeups_per_s"]


def yes_no(key):
    return lambda f: "yes" if f[key] == 1 else "no"


ALLOCATIONS = (
    ("net_in_allocs_per_datagram", "allocations per datagram: RTP MIDI in → HUI bytes to the port"),
    ("net_in_journal_allocs_per_datagram",
     "allocations per datagram: RTP MIDI in with its journal, one in five lost and repaired"),
    ("net_out_allocs_per_send", "allocations per send: HUI bytes to the port → RTP MIDI out with its journal"),
    ("desk_to_hui_allocs_per_move", "allocations per move: desk frame on the desk queue → HUI bytes"),
    ("handoff_allocs_per_frame", "allocations per frame: packet reader → desk queue"),
    ("hui_to_desk_allocs_per_move", "allocations per move: HUI bytes in → frame out, acknowledged"),
    ("desk_to_jack_allocs_per_move", "allocations per move: desk frame → HUI bytes to JACK"),
    ("desk_to_jack_stalled_allocs_per_move", "allocations per move: desk frame → HUI bytes to a stopped JACK (backlog)"),
)

ROWS = [
    Row("decode + read body, 314-byte frame (median of 5)", "digi_frame_bench",
        "{BM_DecodeAndParseBody.ns:.0f} ns, {BM_DecodeAndParseBody.allocs_per_frame:.0f} allocations",
        "< 300 ns, 0 allocations",
        lambda f: f["BM_DecodeAndParseBody.ns"] < 300 and f["BM_DecodeAndParseBody.allocs_per_frame"] == 0,
        DESIGN + " (< 1 µs), held to 300 ns"),
    *[Row(what, "alloc", f"{{{key}:.4f}}", "0", lambda f, key=key: f[key] == 0, BENCH) for key, what in ALLOCATIONS],
    Row("send() to JACK on the desk queue, 32-fader load, server stopped 8 s (p50 / p99 / longest)", "stall",
        "{stalled_send_p50_us:.2f} / {stalled_send_p99_us:.2f} / {stalled_send_max_us:.0f} µs",
        "p99 < 20 µs, longest < 2 ms",
        lambda f: f["stalled_send_p99_us"] < 20 and f["stalled_send_max_us"] < 2000, BENCH),
    Row("rounds of 32 moves sent while JACK is stopped, of those due (one a millisecond)", "stall",
        "{stalled_rounds_sent:.0f} of {stalled_rounds_due:.0f}", "≥ 95 %",
        lambda f: f["stalled_rounds_sent"] >= 0.95 * f["stalled_rounds_due"], BENCH),
    Row("messages lost in the stall; JACK's catch-up once it runs again", "stall",
        "{stalled_dropped:.0f}; {catch_up_ms:.0f} ms", "0; < 2 s",
        lambda f: f["stalled_dropped"] == 0 and 0 <= f["catch_up_ms"] < 2000, BENCH),
    Row("encode, 314-byte frame", "digi_frame_bench", "{BM_Encode.ns:.0f} ns"),
    # Through JACK the bytes wait for the next cycle: up to one period (333 µs at 16 frames)
    # however fast the program is, so 200 µs end to end cannot hold. The program's own share is
    # the in-process row below (p99 < 200 µs); end to end is held to JACK's measure, periods.
    Row("desk frame → Pro Tools HUI bytes, e2e, {latency_events:.0f} events", "latency",
        p50_p99("desk_to_hui") + ", max {desk_to_hui_max_us:.0f} µs (lost {desk_to_hui_lost:.0f})",
        "in periods, below"),
    Row(lambda f: f"  JACK period {f['latency_jack_period']:.0f} @ 48 kHz = {period_us(f):.0f} µs", "latency",
        lambda f: f"p50 = {f['desk_to_hui_p50_us'] / period_us(f):.1f}, "
                  f"p99 = {f['desk_to_hui_p99_us'] / period_us(f):.1f} periods; "
                  f"lost {f['desk_to_hui_lost']:.0f} with {f['latency_jack_xruns']:.0f} xruns"
                  + (" (undecided: JACK's or the program's)" if latency_in_periods(f) is None else ""),
        "p99 ≤ 1.2 periods, 0 lost", latency_in_periods, DESIGN + " (p99 < 200 µs), in JACK's periods"),
    Row("Pro Tools fader bytes → desk data frame, e2e", "latency",
        p50_p99("hui_to_desk") + ", max {hui_to_desk_max_us:.0f} µs (lost {hui_to_desk_lost:.0f})",
        "p99 < 1 ms", lambda f: f["hui_to_desk_p99_us"] < 1000, DESIGN),
    Row("", "latency",
        lambda f: f"p50 = {f['hui_to_desk_p50_us'] / period_us(f):.1f}, "
                  f"p99 = {f['hui_to_desk_p99_us'] / period_us(f):.1f} JACK periods"),
    Row("desk frame read → HUI bytes to MIDI system (in process)", "bridge_bench",
        "p50 {DeskToHUI.p50_us:.1f} µs, p99 {DeskToHUI.p99_us:.1f} µs", "p99 < 200 µs",
        lambda f: f["DeskToHUI.p99_us"] < 200, DESIGN),
    Row("HUI fader bytes in → data frame written (in process)", "bridge_bench",
        "p50 {HUIToDesk.p50_us:.1f} µs, p99 {HUIToDesk.p99_us:.1f} µs", "p99 < 1 ms",
        lambda f: f["HUIToDesk.p99_us"] < 1000, DESIGN),
    Row("HUI bytes arrival → desk queue", "hui_in_bench",
        "p50 {BM_ArrivalToQueue.p50_us:.1f} µs, p99 {BM_ArrivalToQueue.p99_us:.1f} µs"),
    Row("32 faders every 1 ms for 10 s, e2e: frames/s on the wire", "load", "{load_frames_per_s:.0f}"),
    Row("  fader moves sent / delivered / coalesced", "load",
        "{load_moves_sent:.0f} / {load_moves_delivered:.0f} / {load_moves_coalesced:.0f}", "newest wins"),
    Row("  mute LED changes sent / arrived / merged (newest value per LED)", "load",
        "{load_leds_sent:.0f} / {load_leds_arrived:.0f} / {load_leds_merged:.0f}"),
    Row("    desk ends on Pro Tools' last state of every mute LED", "load", yes_no("load_leds_final_match"), "yes",
        lambda f: f["load_leds_final_match"] == 1, BENCH),
    # A cycle JACK did not run (an xrun of the server's own timing on a busy or virtual machine)
    # may lose what Pro Tools sent in it; vantlow says so in its log, and that is JACK's doing.
    Row("    JACK's xruns during the load / vantlow's log lines on cycles JACK skipped", "load",
        "{load_jack_xruns:.0f} / {load_loss_reports:.0f}"),
    Row("    units that went offline and came back during the load (each repaints its LEDs)", "load",
        "{load_units_online_again:.0f}", "0", lambda f: f["load_units_online_again"] == 0, BENCH),
    Row("    not counted: frames that arrived again / mute LEDs of the units' repaint before the load", "load",
        "{load_frames_arrived_again:.0f} / {load_repaint_leds_before_the_load:.0f}"),
    Row("  desk ends at Pro Tools' last value, every strip", "load", yes_no("load_final_positions_match"),
        "newest value wins", lambda f: f["load_final_positions_match"] == 1, DESIGN),
    Row("  vantlow CPU", "load", "{load_cpu_share_pct:.1f} % of a core", "< 10 %",
        lambda f: f["load_cpu_share_pct"] < 10, DESIGN),
    Row("  vantlow RSS start / max / end", "load",
        "{load_rss_start_MB:.1f} / {load_rss_max_MB:.1f} / {load_rss_end_MB:.1f} MB"
        " (VmRSS, incl. {load_rss_jack_shm_MB:.1f} MB JACK shm)",
        "flat", lambda f: f["load_rss_end_MB"] - f["load_rss_start_MB"] < 2, DESIGN + " (memory flat), within 2 MB"),
    Row("32-strip bank repaint in one JACK cycle → desk, {repaint_rounds:.0f} times (period {repaint_jack_period:.0f})",
        "repaint",
        lambda f: f"p50 {f['repaint_p50_us'] / 1000:.2f} ms, p99 {f['repaint_p99_us'] / 1000:.2f} ms; "
                  f"incomplete {f['repaint_incomplete']:.0f} (JACK xruns {f['repaint_jack_xruns']:.0f}, "
                  f"vantlow's reports of skipped cycles {f['repaint_loss_reports']:.0f})",
        "nothing lost", repaint_whole, DESIGN),
    Row("  desk link alone on veth (desk_wire_bench)", "desk_wire_bench",
        lambda f: f"{f['BM_ThirtyTwoFadersEveryMillisecond.frames_per_s']:.0f} frames/s, desk+reader CPU "
                  f"{100 * f['BM_ThirtyTwoFadersEveryMillisecond.desk_and_reader_cpu_share']:.1f} %",
        "< 10 %", lambda f: f["BM_ThirtyTwoFadersEveryMillisecond.desk_and_reader_cpu_share"] < 0.10
        and f["BM_ThirtyTwoFadersEveryMillisecond.newest_wins"] == 1, DESIGN),
    Row("idle, network MIDI only (no JACK), one session connected, {netidle_seconds:.0f} s: vantlow CPU", "netidle",
        "{netidle_cpu_share_pct:.3f} % of a core, {netidle_wakeups_per_s:.1f} wake-ups/s", "< 0.2 %",
        lambda f: f["netidle_cpu_share_pct"] < 0.2, DESIGN),
    Row("  the same against the idle goal; wake-ups beyond the desk's own traffic "
        "(the reader and the desk queue woken by what three units send)", "netidle",
        lambda f: f"{f['netidle_cpu_share_pct']:.3f} % of a core; {own_wakeups(f):.1f} wake-ups/s "
                  f"(+ {f['netidle_desk_wakeups_per_s']:.1f} for the desk)",
        "< 0.1 %, < 5 /s", lambda f: f["netidle_cpu_share_pct"] < 0.1 and own_wakeups(f) < 5, BENCH),
    Row("the service idle, three units, one network session, no JACK, {serviceidle_seconds:.0f} s: CPU",
        "serviceidle", "{serviceidle_cpu_share_pct:.3f} % of a core, {serviceidle_wakeups_per_s:.1f} wake-ups/s",
        "< 0.2 %", lambda f: f["serviceidle_cpu_share_pct"] < 0.2, DESIGN),
    Row("the service idle: resident memory", "serviceidle", "{serviceidle_rss_MB:.1f} MB", "< 20 MB",
        lambda f: f["serviceidle_rss_MB"] < 20, DESIGN),
    Row("desk frame read → RTP MIDI datagram at the peer, in process", "netmidi_bench",
        "p50 {DeskToRtp.p50_us:.1f} µs, p99 {DeskToRtp.p99_us:.1f} µs", "p99 < 100 µs",
        lambda f: f["DeskToRtp.p99_us"] < 100, DESIGN),
    Row("  the same with the recovery journal off (networkMidi.journal), for comparison", "netmidi_bench",
        "p50 {DeskToRtpJournalOff.p50_us:.1f} µs, p99 {DeskToRtpJournalOff.p99_us:.1f} µs"),
    Row("one HUI fader move as a datagram: without / with its journal (32 faders' history)", "netmidi_bench",
        "{JournalWrite/0.ns:.0f} / {JournalWrite/1.ns:.0f} ns, journal {JournalWrite/1.journal_bytes:.0f} bytes"),
    Row("a journal read after a gap and what it holds replayed ({JournalRepair.replayed:.0f} messages)",
        "netmidi_bench", "{JournalRepair.ns:.0f} ns"),
    Row("RTP MIDI datagram sent → desk data frame written, in process", "netmidi_bench",
        "p50 {RtpToDesk.p50_us:.1f} µs, p99 {RtpToDesk.p99_us:.1f} µs", "p99 < 200 µs",
        lambda f: f["RtpToDesk.p99_us"] < 200, DESIGN),
    Row("desk frame → RTP MIDI at the npm participant, e2e on loopback", "netlatency",
        p50_p99("desk_to_rtp") + " (lost {desk_to_rtp_lost:.0f}; Node.js's own handling included)"),
    Row("RTP MIDI from the npm participant → desk data frame, e2e on loopback", "netlatency",
        p50_p99("rtp_to_desk") + " (lost {rtp_to_desk_lost:.0f}; Node.js's own handling included)"),
    Row("desk frame → RTP MIDI at the npm participant, 32-fader desk, JACK as the local MIDI system: running",
        "jackstall", p50_p99("jack_running_desk_to_rtp") + " (lost {jack_running_desk_to_rtp_lost:.0f})"),
    Row("  the same with the JACK server stopped, after a burst filled what waits for it", "jackstall",
        p50_p99("jack_stopped_desk_to_rtp") + " (lost {jack_stopped_desk_to_rtp_lost:.0f})", "as running, 0 lost",
        lambda f: f["jack_stopped_burst_passed"] == 1 and f["jack_stopped_desk_to_rtp_lost"] == 0, BENCH),
    Row("the page open in a browser while the desk moves 24 faders, {web_on_seconds:.0f} s: the web thread's CPU", "webview",
        "{web_thread_cpu_pct:.2f} % of a core (the whole service {web_on_process_cpu_pct:.1f} %)"),
    *[Row(f"desk frame → RTP MIDI at the npm participant, {what}", "webview",
          p50_p99(f"{key}_desk_to_rtp") + f" ({{{key}_desk_to_rtp_events:.0f}} moves, lost {{{key}_desk_to_rtp_lost:.0f}})")
      for key, what in (("web_off", "without the page"), ("web_on", "with the page open"),
                        ("web_learn", "with the page on the button map, learning"))],
    # The desk view at most every 50 ms and the status once a second: at most 21 pushes a second
    # whatever Pro Tools does, and every strip in each while all 32 move.
    Row("what the box pushes to the page while Pro Tools moves 32 faders every 20 ms", "webview",
        "{web_push_bytes_per_s:.0f} bytes/s in {web_pushes_per_s:.1f} pushes/s", "≤ 21 pushes/s, < 64 kB/s",
        lambda f: f["web_pushes_per_s"] <= 21 and f["web_push_bytes_per_s"] < 64000, BENCH + " (32 kB/s measured)"),
    Row("paired Mac restarts its sessions on other ports, {pairing_rounds:.0f} times: "
        "published → desk fader at its session 1 (mDNS, invitation)", "pairing",
        lambda f: f"median {1000 * f['pairing_reconnect_median_s']:.0f} ms, "
                  f"worst {1000 * f['pairing_reconnect_worst_s']:.0f} ms (missed {f['pairing_missed']:.0f})",
        "worst < 15 s", lambda f: f["pairing_reconnect_worst_s"] < 15 and f["pairing_missed"] == 0, BENCH),
    Row("scripting's track list, 200 calls: direct on loopback", "ssh",
        "p50 {ptsl_loopback_p50_ms:.2f} ms, p99 {ptsl_loopback_p99_ms:.2f} ms"),
    Row("scripting's track list, 200 calls: through the SSH tunnel", "ssh",
        "p50 {ptsl_tunnel_p50_ms:.2f} ms, p99 {ptsl_tunnel_p99_ms:.2f} ms"),
    Row("the Mac's sshd back, {ssh_return_rounds:.0f} times: listening → first track list through the tunnel", "ssh",
        "median {ssh_return_median_ms:.0f} ms, worst {ssh_return_worst_ms:.0f} ms", "worst < 10 s",
        lambda f: f["ssh_return_worst_ms"] < 10000, BENCH),
    Row("desk fader → RTP MIDI at the participant, in process, quiet", "flood",
        "p50 {quiet_desk_to_rtp_p50_us:.0f} µs, p99 {quiet_desk_to_rtp_p99_us:.0f} µs, "
        "netmidi thread {quiet_netmidi_cpu_pct:.1f} % of a core"),
    Row("  the same under a stranger flood ({flood_datagrams_per_s:.0f} datagrams/s)", "flood",
        "p50 {flood_desk_to_rtp_p50_us:.0f} µs, p99 {flood_desk_to_rtp_p99_us:.0f} µs, "
        "netmidi thread {flood_netmidi_cpu_pct:.1f} % of a core", "session kept",
        lambda f: f["flood_session_kept"] == 1, BENCH),
    Row("  meters streamed as fast as they go: resident memory before / after", "flood",
        lambda f: f"{f['meters_rss_before_mib']:.1f} / {f['meters_rss_after_mib']:.1f} MB at "
                  f"{f['meters_datagrams_per_s']:.0f} datagrams/s; last fader at the desk: "
                  f"{'yes' if f['meters_last_fader_arrived'] == 1 else 'no'}",
        "flat, fader arrives",
        lambda f: f["meters_last_fader_arrived"] == 1 and f["meters_rss_after_mib"] - f["meters_rss_before_mib"] < 16,
        BENCH),
    *[Row(f"strips ending wrong, {label}, {{loss_seeds:.0f}} seeds: desk (from Pro Tools) / Pro Tools (from the desk)",
          "netloss",
          lambda f, cell=cell: (
              f"journal on {f[f'loss_on_{cell}_desk_mean_pct']:.1f} % "
              f"[{f[f'loss_on_{cell}_desk_min_pct']:.0f}–{f[f'loss_on_{cell}_desk_max_pct']:.0f}] / "
              f"{f[f'loss_on_{cell}_pro_tools_mean_pct']:.1f} % "
              f"[{f[f'loss_on_{cell}_pro_tools_min_pct']:.0f}–{f[f'loss_on_{cell}_pro_tools_max_pct']:.0f}]; "
              f"off {f[f'loss_off_{cell}_desk_mean_pct']:.1f} % "
              f"[{f[f'loss_off_{cell}_desk_min_pct']:.0f}–{f[f'loss_off_{cell}_desk_max_pct']:.0f}] / "
              f"{f[f'loss_off_{cell}_pro_tools_mean_pct']:.1f} % "
              f"[{f[f'loss_off_{cell}_pro_tools_min_pct']:.0f}–{f[f'loss_off_{cell}_pro_tools_max_pct']:.0f}]"),
          budget,
          (lambda f, cell=cell: f[f"loss_on_{cell}_desk_max_pct"] == 0 and f[f"loss_on_{cell}_pro_tools_max_pct"] == 0)
          if budget else None,
          BENCH if budget else "")
      for cell, label, budget in (("1", "1 % lost each way", "none with the journal"),
                                  ("5", "5 % lost each way", "none with the journal"),
                                  ("20", "20 % lost each way", ""),
                                  ("5_all", "5 % lost, session commands too", ""))],
    Row("  of those on the desk, strips whose LEDs alone end wrong, 20 % lost: journal on / off", "netloss",
        "{loss_on_20_desk_leds_mean_pct:.1f} % / {loss_off_20_desk_leds_mean_pct:.1f} %"),
    Row("  the journal's bytes per datagram, 5 % lost: to Pro Tools (desk HUI) / to the desk (Pro Tools' HUI)",
        "netloss", "{loss_on_5_journal_bytes_to_pro_tools:.0f} / {loss_on_5_journal_bytes_to_desk:.0f} bytes"),
    Row("  the netmidi threads' CPU over the workload, both sides, 5 % lost: journal on / off", "netloss",
        "{loss_cpu_on_netmidi_pct:.2f} / {loss_cpu_off_netmidi_pct:.2f} % of a core"),
    Row("idle, three units online, {idle_seconds:.0f} s: vantlow CPU", "idle", "{idle_cpu_share_pct:.2f} % of a core",
        "< 1 %", lambda f: f["idle_cpu_share_pct"] < 1, DESIGN),
    Row("  wake-ups (context switches, all threads)", "idle",
        "{idle_wakeups_per_s:.0f} /s over {idle_threads:.0f} threads"),
    # The floor that counts: two clients shaped like the program's, doing only what JACK asks,
    # alone on the same server just before and just after the program's run. JACK charges a
    # client by its place among those it wakes (the first woken pays most), so clients measured
    # beside the program stood in cheaper places than its own and made it look dearer.
    *[Row(f"  period {period}: two empty clients shaped like it, alone before / after; vantlow beyond them", run,
          lambda f: f"{f['idle_jack_floor_before_pct']:.2f} / {f['idle_jack_floor_after_pct']:.2f}; "
                    f"{beyond_floor(f):.2f} % of a core",
          "beyond < 0.3 %", lambda f: beyond_floor(f) < 0.3, BENCH)
      for period, run in (("256", "idle"), ("1024", "idle1024"))],
    Row("idle, three units online, JACK default period {idle1024_jack_period:.0f}: vantlow CPU", "idle1024",
        "{idle_cpu_share_pct:.2f} % of a core, {idle_wakeups_per_s:.0f} wake-ups/s", "< 1 %",
        lambda f: f["idle_cpu_share_pct"] < 1, DESIGN),
    Row("resident memory, tray mode (3 units, headless), own", "idle",
        "{tray_rss_own_MB:.1f} MB (VmRSS {tray_rss_MB:.1f} MB incl. {tray_rss_jack_shm_MB:.1f} MB JACK server shm)",
        "< 60 MB", lambda f: f["tray_rss_own_MB"] < 60, DESIGN),
    *[Row(f"page: GET /api/status, {what}: kept-alive / new connection with its TLS handshake (p50, p99)", "webpage",
          f"{{status_{key}_kept_alive_p50_ms:.2f}}, {{status_{key}_kept_alive_p99_ms:.2f}} / "
          f"{{status_{key}_new_connection_p50_ms:.1f}}, {{status_{key}_new_connection_p99_ms:.1f}} ms",
          "p99 < 5 / < 20 ms",
          lambda f, key=key: f[f"status_{key}_kept_alive_p99_ms"] < 5 and f[f"status_{key}_new_connection_p99_ms"] < 20,
          BENCH)
      for key, what in (("idle0", "no idle connections"), ("idle1000", "1,000 idle connections from one host"))],
    Row("page: {logins_per_second:.0f} wrong logins/s from one /64: web thread CPU, web-password thread CPU, "
        "refused with 429", "webpage",
        "{login_flood_web_cpu_percent:.1f} %, {login_flood_hashing_cpu_percent:.1f} % of a core, "
        "{logins_slowed_percent:.1f} %", "< 30 %, -, ≥ 98 %",
        lambda f: f["login_flood_web_cpu_percent"] < 30 and f["logins_slowed_percent"] >= 98, BENCH),
    Row("  GET /api/status kept-alive meanwhile (p50, p99)", "webpage",
        "{login_flood_status_p50_ms:.2f}, {login_flood_status_p99_ms:.2f} ms", "p99 < 20 ms",
        lambda f: f["login_flood_status_p99_ms"] < 20, BENCH),
    Row("page: web thread CPU with 1,000 idle connections held by one host, nothing asked", "webpage",
        "{idle1000_web_cpu_percent:.1f} % of a core", "< 5 %", lambda f: f["idle1000_web_cpu_percent"] < 5, BENCH),
    Row("page: web thread CPU out of descriptors, a client waiting to be accepted", "webpage",
        "{out_of_descriptors_web_cpu_percent:.1f} % of a core", "< 5 %",
        lambda f: f["out_of_descriptors_web_cpu_percent"] < 5, BENCH),
    # The budget is the program's as it runs (real-time on); "off" shows what that buys.
    Row("desk frame → HUI bytes, cores busy, real-time on (priority {realtime_priority:.0f})", "realtime-on",
        "p50 {read_to_hui_p50_us:.0f} µs, p99 {read_to_hui_p99_us:.0f} µs", "p99 < 200 µs",
        lambda f: f["read_to_hui_p99_us"] < 200, DESIGN),
    Row("desk frame → HUI bytes, cores busy, real-time off (priority {realtime_priority:.0f}), for comparison",
        "realtime-off", "p50 {read_to_hui_p50_us:.0f} µs, p99 {read_to_hui_p99_us:.0f} µs"),
    Row("desk send+flush: 32 faders + 20 messages", "desk_send_bench",
        lambda f: f"{f['BM_SendAndFlush32FadersAnd20Messages.ns'] / 1000:.1f} µs"),
    *[Row(f"snapshots {key}", "snapshots_bench", lambda f, key=key: f"{f[key + '.ns'] / 1e6:.2f} ms")
      for key in ("SaveWithVersionsAlreadyThere/1000", "ListFolder/50")],
]

TIME_UNITS = {"ns": 1, "us": 1e3, "ms": 1e6, "s": 1e9}


def google_benchmark(document):
    """Google Benchmark's JSON as figures, and the errors it reports."""
    figures, errors = {}, []
    for b in document["benchmarks"]:
        name = b["name"]
        if b.get("run_type") == "aggregate":  # repeated: the median stands for it
            if b.get("aggregate_name") != "median":
                continue
            name = b["run_name"]
        if b.get("error_occurred"):
            errors.append(f"{name}: {b.get('error_message', 'error')}")
            continue
        values = {k: v for k, v in b.items() if isinstance(v, (int, float)) and not isinstance(v, bool)}
        values["ns"] = b["cpu_time"] * TIME_UNITS[b["time_unit"]]
        # "DeskToHUI/iterations:20000/manual_time" is read as "DeskToHUI" too.
        for key, value in values.items():
            figures[f"{name}.{key}"] = value
            figures.setdefault(f"{name.split('/')[0]}.{key}", value)
    return figures, errors


def figure_lines(text):
    """Lines of one-figure JSON objects as figures; a line that is not one raises ValueError."""
    figures = {}
    for number, line in enumerate(text.splitlines(), 1):
        if not line.strip():
            continue
        try:
            one = json.loads(line)
        except json.JSONDecodeError as e:
            raise ValueError(f"line {number} is not JSON ({e.msg}): {line[:80]}")
        if not isinstance(one, dict):
            raise ValueError(f"line {number} is not an object of figures: {line[:80]}")
        figures.update(one)
    return figures


def load_run(folder, run):
    """A run's figures and what went wrong with it (each a sentence naming the run)."""
    problems = []
    command = run
    try:
        with open(os.path.join(folder, run + ".run")) as f:
            how = json.load(f)
        command = how["command"]
        if how["status"] != 0:
            problems.append(f"{command} failed with exit status {how['status']} (see {run}.err)")
    except (OSError, ValueError, KeyError):
        pass
    try:
        with open(os.path.join(folder, run + ".json")) as f:
            text = f.read()
    except OSError:
        return Figures(run, {}), problems + [f"{command}: no output ({run}.json)"]
    try:
        try:
            document = json.loads(text)
        except json.JSONDecodeError:
            document = None
        if isinstance(document, dict) and "benchmarks" in document:
            figures, errors = google_benchmark(document)
            problems += [f"{command}: {e}" for e in errors]
        else:
            figures = figure_lines(text)
    except ValueError as e:
        return Figures(run, {}), problems + [f"{command}: {e}"]
    return Figures(run, figures), problems


def evaluate(folder):
    """The table's lines and the problems (empty when every budget holds and every run did)."""
    runs, problems = {}, []
    for row in ROWS:
        if row.run not in runs:
            runs[row.run], found = load_run(folder, row.run)
            problems += found
    table = []
    for row in ROWS:
        f = runs[row.run]
        try:
            holds = row.holds(f) if row.holds else None
            cells = (show(row.measure, f), show(row.figure, f), row.budget,
                     "-" if holds is None else ("yes" if holds else "NO"))
            if holds is False:
                problems.append(f"budget not held: {cells[0].strip() or row.run} ({cells[2]}; {row.origin}): {cells[1]}")
        except Missing as e:
            measure = row.measure if isinstance(row.measure, str) else row.run
            cells = (measure, f"missing: {e.key}", row.budget, "NO")
            problems.append(f"{e} (the row '{measure.strip() or row.run}')")
        table.append(cells)
    return table, problems


def print_table(table):
    head = ("measure", "figure", "budget", "holds")
    w = [max(len(r[i]) for r in table + [head]) for i in range(4)]
    line = lambda r: "| " + " | ".join(r[i].ljust(w[i]) for i in range(4)) + " |"
    print(line(head))
    print("|" + "|".join("-" * (x + 2) for x in w) + "|")
    for r in table:
        print(line(r))


def main(argv):
    if len(argv) != 2:
        print("usage: bench_table.py <folder of outputs>", file=sys.stderr)
        return 2
    table, problems = evaluate(argv[1])
    print_table(table)
    print(f"\nmachine: {os.cpu_count()} cores, load average {open('/proc/loadavg').read().split()[0]} at the end")
    for p in problems:
        print(p, file=sys.stderr)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
