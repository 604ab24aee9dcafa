#!/usr/bin/env python3
"""scripts/bench_table.py judges the bench programs' outputs as scripts/bench leaves them: with a
fixture where every budget holds it exits 0; with one budget broken, a figure missing, a program
that failed or an output that is not figures it exits 1 and names the row, the run and the key.

    usage: tests/scripts/bench_table_test.py <scripts/bench_table.py>
"""
import copy
import json
import os
import subprocess
import sys
import tempfile

# Google Benchmark's runs: benchmark -> its fields (cpu_time in ns, counters).
GBENCH = {
    "digi_frame_bench": {"BM_Encode": {"cpu_time": 90}, "BM_DecodeAndParseBody": {"cpu_time": 120, "allocs_per_frame": 0}},
    "hui_in_bench": {"BM_ArrivalToQueue/manual_time": {"cpu_time": 900, "p50_us": 2.1, "p99_us": 6.0}},
    "desk_send_bench": {"BM_SendAndFlush32FadersAnd20Messages": {"cpu_time": 5200}},
    "bridge_bench": {"DeskToHUI/iterations:20000/manual_time": {"cpu_time": 2000, "p50_us": 9.0, "p99_us": 30.0},
                     "HUIToDesk/iterations:20000/manual_time": {"cpu_time": 2000, "p50_us": 11.0, "p99_us": 40.0}},
    "netmidi_bench": {"DeskToRtp/iterations:20000/manual_time": {"cpu_time": 3000, "p50_us": 20.0, "p99_us": 60.0},
                      "DeskToRtpJournalOff/iterations:20000/manual_time": {"cpu_time": 3000, "p50_us": 20.0,
                                                                           "p99_us": 58.0},
                      "JournalWrite/0": {"cpu_time": 25}, "JournalWrite/1": {"cpu_time": 210, "journal_bytes": 54},
                      "JournalRepair": {"cpu_time": 260, "replayed": 20},
                      "RtpToDesk/iterations:20000/manual_time": {"cpu_time": 3000, "p50_us": 25.0, "p99_us": 90.0}},
    "snapshots_bench": {"SaveWithVersionsAlreadyThere/1000": {"cpu_time": 4.0e6},
                        "ListFolder/50": {"cpu_time": 1.0e6}},
    "desk_wire_bench": {"BM_ThirtyTwoFadersEveryMillisecond/10/iterations:1/real_time":
                        {"cpu_time": 1.0e10, "frames_per_s": 990, "desk_and_reader_cpu_share": 0.03, "newest_wins": 1}},
}

# The other runs' figures, as bench/bench_result.h writes them; every budget holds.
LINES = {
    "alloc": {"desk_to_hui_allocs_per_move": 0, "handoff_allocs_per_frame": 0, "hui_to_desk_allocs_per_move": 0,
              "desk_to_jack_allocs_per_move": 0, "desk_to_jack_stalled_allocs_per_move": 0,
              "net_in_allocs_per_datagram": 0, "net_in_journal_allocs_per_datagram": 0, "net_out_allocs_per_send": 0},
    "stall": {"stalled_send_p50_us": 1.2, "stalled_send_p99_us": 4.0, "stalled_send_max_us": 300,
              "stalled_rounds_sent": 7990, "stalled_rounds_due": 8000, "stalled_dropped": 0, "catch_up_ms": 40},
    "latency": {"latency_events": 1000, "desk_to_hui_p50_us": 200, "desk_to_hui_p99_us": 380, "desk_to_hui_max_us": 600,
                "desk_to_hui_lost": 0, "latency_jack_period": 16, "latency_jack_xruns": 0,
                "hui_to_desk_p50_us": 250, "hui_to_desk_p99_us": 420, "hui_to_desk_max_us": 800, "hui_to_desk_lost": 0},
    "load": {"load_frames_per_s": 950, "load_moves_sent": 320000, "load_moves_delivered": 30000,
             "load_moves_coalesced": 290000, "load_leds_sent": 40000, "load_leds_arrived": 39000,
             "load_leds_merged": 1000, "load_leds_final_match": 1, "load_jack_xruns": 0, "load_loss_reports": 0,
             "load_units_online_again": 0, "load_frames_arrived_again": 0, "load_repaint_leds_before_the_load": 32,
             "load_final_positions_match": 1, "load_cpu_share_pct": 4.5, "load_rss_start_MB": 40,
             "load_rss_max_MB": 41, "load_rss_end_MB": 40.5, "load_rss_jack_shm_MB": 9},
    "repaint": {"repaint_p50_us": 9000, "repaint_p99_us": 15000, "repaint_max_us": 20000, "repaint_incomplete": 0,
                "repaint_loss_reports": 0, "repaint_rounds": 200, "repaint_jack_period": 256, "repaint_jack_xruns": 0},
    "idle": {"idle_seconds": 60, "idle_cpu_share_pct": 0.6, "idle_wakeups_per_s": 700, "idle_threads": 20,
             "idle_jack_floor_before_pct": 0.5, "idle_jack_floor_after_pct": 0.5, "idle_jack_floor_cpu_share_pct": 0.5,
             "tray_rss_MB": 50, "tray_rss_jack_shm_MB": 9, "tray_rss_own_MB": 41, "idle_jack_period": 256},
    "idle1024": {"idle_cpu_share_pct": 0.2, "idle_wakeups_per_s": 200, "idle_jack_floor_before_pct": 0.1,
                 "idle_jack_floor_after_pct": 0.1, "idle_jack_floor_cpu_share_pct": 0.1, "idle1024_jack_period": 1024},
    "netidle": {"netidle_seconds": 60, "netidle_cpu_share_pct": 0.05, "netidle_wakeups_per_s": 8,
                "netidle_desk_wakeups_per_s": 6},
    "serviceidle": {"serviceidle_seconds": 60, "serviceidle_cpu_share_pct": 0.05, "serviceidle_wakeups_per_s": 8,
                    "serviceidle_rss_MB": 14},
    "netlatency": {"desk_to_rtp_p50_us": 300, "desk_to_rtp_p99_us": 700, "desk_to_rtp_lost": 0,
                   "rtp_to_desk_p50_us": 400, "rtp_to_desk_p99_us": 900, "rtp_to_desk_lost": 0},
    "jackstall": {"jack_running_desk_to_rtp_p50_us": 300, "jack_running_desk_to_rtp_p99_us": 700,
                  "jack_running_desk_to_rtp_lost": 0, "jack_stopped_burst_passed": 1,
                  "jack_stopped_desk_to_rtp_p50_us": 310, "jack_stopped_desk_to_rtp_p99_us": 720,
                  "jack_stopped_desk_to_rtp_lost": 0},
    "webview": {"web_on_seconds": 30, "web_thread_cpu_pct": 1.1, "web_on_process_cpu_pct": 6,
                "web_off_desk_to_rtp_p50_us": 300, "web_off_desk_to_rtp_p99_us": 700, "web_off_desk_to_rtp_events": 9000,
                "web_off_desk_to_rtp_lost": 0, "web_on_desk_to_rtp_p50_us": 310, "web_on_desk_to_rtp_p99_us": 720,
                "web_on_desk_to_rtp_events": 9000, "web_on_desk_to_rtp_lost": 0, "web_learn_desk_to_rtp_p50_us": 310,
                "web_learn_desk_to_rtp_p99_us": 720, "web_learn_desk_to_rtp_events": 9000,
                "web_learn_desk_to_rtp_lost": 0, "web_push_bytes_per_s": 32000,
                "web_pushes_per_s": 21},
    "pairing": {"pairing_rounds": 20, "pairing_reconnect_median_s": 1.5, "pairing_reconnect_worst_s": 3.0,
                "pairing_missed": 0},
    "ssh": {"ptsl_loopback_p50_ms": 0.4, "ptsl_loopback_p99_ms": 0.9, "ptsl_tunnel_p50_ms": 0.8,
            "ptsl_tunnel_p99_ms": 1.5, "ssh_return_rounds": 10, "ssh_return_median_ms": 1200, "ssh_return_worst_ms": 2500},
    "flood": {"quiet_desk_to_rtp_p50_us": 40, "quiet_desk_to_rtp_p99_us": 90, "quiet_netmidi_cpu_pct": 0.5,
              "flood_datagrams_per_s": 20000, "flood_desk_to_rtp_p50_us": 60, "flood_desk_to_rtp_p99_us": 200,
              "flood_netmidi_cpu_pct": 20, "flood_session_kept": 1, "meters_datagrams_per_s": 50000,
              "meters_rss_before_mib": 20, "meters_rss_after_mib": 21, "meters_last_fader_arrived": 1},
    "webpage": {"status_idle0_kept_alive_p50_ms": 0.3, "status_idle0_kept_alive_p99_ms": 0.8,
                "status_idle0_new_connection_p50_ms": 3, "status_idle0_new_connection_p99_ms": 6,
                "status_idle1000_kept_alive_p50_ms": 0.3, "status_idle1000_kept_alive_p99_ms": 0.9,
                "status_idle1000_new_connection_p50_ms": 3, "status_idle1000_new_connection_p99_ms": 7,
                "logins_per_second": 100, "login_flood_web_cpu_percent": 5, "login_flood_hashing_cpu_percent": 60,
                "logins_slowed_percent": 99, "login_flood_status_p50_ms": 0.5, "login_flood_status_p99_ms": 3,
                "idle1000_web_cpu_percent": 0.1, "out_of_descriptors_web_cpu_percent": 0.1},
    "realtime-on": {"realtime_priority": 80, "read_to_hui_p50_us": 30, "read_to_hui_p99_us": 90},
    "realtime-off": {"realtime_priority": 0, "read_to_hui_p50_us": 40, "read_to_hui_p99_us": 3000},
    # netmidi_loss_bench: every cell's spread each way, none wrong with the journal.
    "netloss": dict({"loss_seeds": 20, "loss_cpu_on_netmidi_pct": 1.3, "loss_cpu_off_netmidi_pct": 0.9,
                     **{f"loss_on_{c}_journal_bytes_to_{d}": 50 for c in ("1", "5", "20", "5_all")
                        for d in ("pro_tools", "desk")}},
                    **{f"loss_{j}_{c}_{w}_{s}_pct": 0 if j == "on" else 10
                       for j in ("on", "off") for c in ("1", "5", "20", "5_all")
                       for w in ("desk", "desk_leds", "pro_tools") for s in ("mean", "min", "max")}),
}


def write_fixture(folder, gbench, lines, statuses, raw):
    for run, benchmarks in gbench.items():
        doc = {"benchmarks": [dict({"name": name, "run_type": "iteration", "time_unit": "ns"}, **fields)
                              for name, fields in benchmarks.items()]}
        with open(os.path.join(folder, run + ".json"), "w") as f:
            json.dump(doc, f)
    for run, figures in lines.items():
        with open(os.path.join(folder, run + ".json"), "w") as f:
            f.writelines(json.dumps({k: v}) + "\n" for k, v in figures.items())
    for run in list(gbench) + list(lines):
        with open(os.path.join(folder, run + ".run"), "w") as f:
            json.dump({"command": statuses.get(run, (run, 0))[0], "status": statuses.get(run, (run, 0))[1]}, f)
    for run, text in raw.items():
        with open(os.path.join(folder, run + ".json"), "a") as f:
            f.write(text)


def gbench_field(run, bench, field, value):
    def change(g, l):
        g[run][bench][field] = value
    return change


def figure(run, key, value):
    def change(g, l):
        l[run][key] = value
    return change


def without(run, key):
    def change(g, l):
        del l[run][key]
    return change


def renamed_benchmark(run, old, new):
    def change(g, l):
        g[run][new] = g[run].pop(old)
    return change


def no_output(run):
    def change(g, l):
        (g if run in g else l).pop(run)
    return change


# name, change to the fixture, program statuses {run: (command, status)}, text appended to an
# output, the exit status wanted, texts standard error must hold, texts the table must hold.
CASES = [
    ("every budget holds", None, {}, {}, 0, [], ["| measure"]),
    ("idle CPU over its budget", figure("idle", "idle_cpu_share_pct", 1.5), {}, {}, 1,
     ["idle, three units online, 60 s: vantlow CPU", "< 1 %"], ["1.50 % of a core"]),
    ("one allocation in 2,000 moves", figure("alloc", "desk_to_hui_allocs_per_move", 0.0005), {}, {}, 1,
     ["allocations per move: desk frame on the desk queue → HUI bytes"], ["0.0005"]),
    ("decode slower than 300 ns (Google Benchmark)",
     gbench_field("digi_frame_bench", "BM_DecodeAndParseBody", "cpu_time", 400), {}, {}, 1,
     ["decode + read body"], ["400 ns"]),
    ("a lost fader move beside as many xruns is undecided, not a failure",
     lambda g, l: l["latency"].update(desk_to_hui_lost=1, latency_jack_xruns=2), {}, {}, 0, [], ["undecided"]),
    ("a lost fader move without xruns fails", figure("latency", "desk_to_hui_lost", 1), {}, {}, 1,
     ["JACK period 16", "0 lost"], []),
    ("a repaint incomplete without vantlow's reports fails", figure("repaint", "repaint_incomplete", 1), {}, {}, 1,
     ["32-strip bank repaint"], []),
    ("a figure missing", without("load", "load_cpu_share_pct"), {}, {}, 1, ["load", "'load_cpu_share_pct'"],
     ["missing: load_cpu_share_pct"]),
    ("a benchmark renamed", renamed_benchmark("bridge_bench", "DeskToHUI/iterations:20000/manual_time", "DeskToHui"),
     {}, {}, 1, ["bridge_bench", "'DeskToHUI.p99_us'"], []),
    ("a program that failed", None, {"webview": ("e2e_bench webview 30", 1)}, {}, 1,
     ["e2e_bench webview 30 failed with exit status 1"], []),
    ("a program with no output", no_output("ssh"), {}, {}, 1, ["ssh: no output"], []),
    ("an output line that is not JSON", None, {}, {"alloc": "result extra 1\n"}, 1, ["alloc", "line 9 is not JSON"], []),
    ("a figure that is not a number", figure("flood", "meters_rss_after_mib", None), {}, {}, 1,
     ["flood", "not a number", "'meters_rss_after_mib'"], []),
    ("a Google Benchmark error", gbench_field("desk_wire_bench", "BM_ThirtyTwoFadersEveryMillisecond/10/iterations:1/real_time",
                                              "error_occurred", True), {}, {}, 1, ["desk_wire_bench"], []),
]


def main():
    evaluator = sys.argv[1]
    failures = 0
    for name, change, statuses, raw, want_status, want_errors, want_table in CASES:
        gbench, lines = copy.deepcopy(GBENCH), copy.deepcopy(LINES)
        if change:
            change(gbench, lines)
        with tempfile.TemporaryDirectory() as folder:
            write_fixture(folder, gbench, lines, statuses, raw)
            got = subprocess.run([sys.executable, evaluator, folder], capture_output=True, text=True)
        problems = []
        if got.returncode != want_status:
            problems.append(f"exit status {got.returncode}, wanted {want_status}")
        if want_status == 0 and got.stderr:
            problems.append("problems reported where none were due")
        problems += [f"standard error lacks {t!r}" for t in want_errors if t not in got.stderr]
        problems += [f"the table lacks {t!r}" for t in want_table if t not in got.stdout]
        if problems:
            failures += 1
            print(f"FAIL: {name}: " + "; ".join(problems))
            print("  stderr: " + got.stderr.replace("\n", "\n  stderr: "))
        else:
            print(f"ok: {name}")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
