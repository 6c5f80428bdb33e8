// Stand-ins for the programs that the panel starts: the game server's `java`,
// the live bot's `python` and the overlay's `chrome`. Each is a small python3
// script written into a folder that the test puts on the panel's PATH.
//
// The panel passes its environment to its children, so a test steers the
// fakes through the environment it gives the panel:
//
//   FAKE_RECORD_DIR        where each fake records, on start, <name>.args (one
//                          argument per line), <name>.cwd, <name>.env (JSON
//                          object of its environment) and appends its pid as a
//                          line of <name>.pid; `java` appends every line it
//                          reads on stdin, as received, to java.stdin; `python`
//                          appends the signals it gets to python.signals.
//   FAKE_MAX_SECONDS       a fake ends by itself after this long (default 150),
//                          so none can outlive a test run for long.
//
//   java:   prints a few lines, then FAKE_JAVA_CHATTY=n more;
//           FAKE_JAVA_READY=1 (or 2) prints the readiness line once (twice),
//           FAKE_JAVA_READY_AFTER seconds after start (default 0);
//           echoes each stdin line as "echo:<line>"; exits on "stop" unless
//           FAKE_JAVA_IGNORE_STOP=1, FAKE_JAVA_STOP_AFTER seconds after it
//           (default 0), as a real server first saves its world; once its
//           stdin closes it idles until killed, like a server that never got
//           its stop command.
//           FAKE_JAVA_CRASH_AFTER=s: s seconds after its readiness line (and
//           only if it printed one) prints "java.lang.OutOfMemoryError: Java
//           heap space" and exits with FAKE_JAVA_CRASH_CODE (default 1), or
//           kills itself with FAKE_JAVA_CRASH_SIGNAL (e.g. KILL) when set;
//           FAKE_JAVA_CRASHES=n: only the first n starts (counted in its
//           .pid record) crash; every start when unset.
//           FAKE_JAVA_EULA=1: as a real server, without a line "eula=true" in
//           eula.txt of its working folder it writes that file (only when
//           absent, with eula=false), prints that the EULA must be agreed to
//           and exits 0 before any readiness line.
//   python: prints a few lines; FAKE_BOT_EXIT=1 exits at once with status 1;
//           FAKE_BOT_EXIT_AFTER=s: s seconds after start prints "bot lost the
//           live connection" and exits with status 1; with FAKE_BOT_CRASHES=n
//           only in its first n starts (counted as java's);
//           FAKE_BOT_SERVE=1 serves HTTP on 127.0.0.1:8080 (any path, 200
//           text/html), FAKE_BOT_SERVE_AFTER seconds after start (default 0);
//           FAKE_BOT_SERVE=stall listens on 8080 but never accepts, with its
//           queue full, so a connection there is neither made nor refused;
//           otherwise runs until terminated. SIGTERM: prints "bot stopping"
//           and exits 0, FAKE_BOT_STOP_AFTER seconds later (default 0).
//   chrome: records and stays alive until killed.
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';

const PRELUDE = String.raw`#!/usr/bin/env python3
import json, os, signal, socket, sys, threading, time

RECORD = os.environ.get("FAKE_RECORD_DIR")
_out_lock = threading.Lock()


def say(line):
    """One output line, flushed at once; a closed pipe is not our business."""
    if isinstance(line, str):
        line = line.encode("utf-8")
    with _out_lock:
        try:
            sys.stdout.buffer.write(line + b"\n")
            sys.stdout.buffer.flush()
        except OSError:
            pass


def record(suffix, data, mode="w"):
    if not RECORD:
        return
    with open(os.path.join(RECORD, NAME + suffix), mode + ("b" if isinstance(data, bytes) else "")) as f:
        f.write(data)


def start():
    record(".args", "".join(arg + "\n" for arg in sys.argv[1:]))
    record(".cwd", os.getcwd())
    record(".env", json.dumps(dict(os.environ), indent=1, sort_keys=True))
    record(".pid", "%d\n" % os.getpid(), "a")
    limit = float(os.environ.get("FAKE_MAX_SECONDS") or 150)

    def expire():
        time.sleep(limit)
        os._exit(3)

    threading.Thread(target=expire, daemon=True).start()


def idle():
    while True:
        time.sleep(3600)


def start_number():
    """Which start of this fake this is, counted in its pid record (1 without one)."""
    try:
        with open(os.path.join(RECORD, NAME + ".pid")) as f:
            return max(1, len(f.read().split()))
    except (OSError, TypeError):
        return 1


def within_first(variable):
    """Whether this start is among the first n that the variable names (all when unset)."""
    limit = os.environ.get(variable)
    return not limit or start_number() <= int(limit)
`;

const BODIES = {
  java: String.raw`
NAME = "java"
READY = 'Done (1.234s)! For help, type "help"'


EULA_NOTICE = "By changing the setting below to TRUE you are indicating your agreement to our EULA (https://aka.ms/MinecraftEULA)."


def log(level, text):
    say("[%s] [ServerMain/%s]: %s" % (time.strftime("%H:%M:%S"), level, text))


def eula_agreed():
    """What a real server does about eula.txt: false once it has told so."""
    try:
        with open("eula.txt", encoding="utf-8", errors="replace") as f:
            if any(line.strip() == "eula=true" for line in f):
                return True
    except FileNotFoundError:
        with open("eula.txt", "w", encoding="utf-8") as f:
            f.write("#%s\n#%s\neula=false\n" % (EULA_NOTICE, time.strftime("%a %b %d %H:%M:%S %Z %Y")))
    log("WARN", "Failed to load eula.txt")
    log("INFO", "You need to agree to the EULA in order to run the server. Go to eula.txt for more info.")
    return False


def crash():
    time.sleep(float(os.environ["FAKE_JAVA_CRASH_AFTER"]))
    say("java.lang.OutOfMemoryError: Java heap space")
    by_signal = os.environ.get("FAKE_JAVA_CRASH_SIGNAL")
    if by_signal:
        os.kill(os.getpid(), getattr(signal, "SIG" + by_signal))
    os._exit(int(os.environ.get("FAKE_JAVA_CRASH_CODE") or 1))


def ready():
    time.sleep(float(os.environ.get("FAKE_JAVA_READY_AFTER") or 0))
    times = int(os.environ.get("FAKE_JAVA_READY") or 0)
    for _ in range(times):
        say(READY)
    if times and os.environ.get("FAKE_JAVA_CRASH_AFTER") and within_first("FAKE_JAVA_CRASHES"):
        crash()


start()
say("Starting fake game server")
say("Loading properties")
say("Preparing level \"world\"")
if os.environ.get("FAKE_JAVA_EULA") == "1" and not eula_agreed():
    os._exit(0)
for i in range(int(os.environ.get("FAKE_JAVA_CHATTY") or 0)):
    say("chatty line %d" % i)
threading.Thread(target=ready, daemon=True).start()
ignore_stop = os.environ.get("FAKE_JAVA_IGNORE_STOP") == "1"
while True:
    line = sys.stdin.buffer.readline()
    if not line:
        break
    record(".stdin", line, "a")
    command = line.rstrip(b"\r\n")
    say(b"echo:" + command)
    if command == b"stop" and not ignore_stop:
        say("Stopping the server")
        time.sleep(float(os.environ.get("FAKE_JAVA_STOP_AFTER") or 0))
        os._exit(0)
idle()
`,

  python: String.raw`
NAME = "python"
import http.server


def on_term(signum, frame):
    record(".signals", "SIGTERM\n", "a")
    say("bot stopping")
    time.sleep(float(os.environ.get("FAKE_BOT_STOP_AFTER") or 0))
    os._exit(0)


class Page(http.server.BaseHTTPRequestHandler):
    def do_GET(self):
        body = b"<!doctype html><title>fake dashboard</title><p>" + self.path.encode() + b"</p>"
        self.send_response(200)
        self.send_header("Content-Type", "text/html; charset=utf-8")
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        self.wfile.write(body)

    def log_message(self, *args):
        pass


def serve():
    time.sleep(float(os.environ.get("FAKE_BOT_SERVE_AFTER") or 0))
    # Threaded: a browser opens spare connections that may never carry a
    # request, and one of them must not hold up the others.
    http.server.ThreadingHTTPServer.allow_reuse_address = True
    http.server.ThreadingHTTPServer.daemon_threads = True
    try:
        server = http.server.ThreadingHTTPServer(("127.0.0.1", 8080), Page)
    except OSError as err:
        say("dashboard failed: %s" % err)
        os._exit(1)
    say("dashboard on http://localhost:8080")
    server.serve_forever()


def stall():
    # A listener whose queue is full: further connections get no answer.
    listener = socket.socket()
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", 8080))
    listener.listen(0)
    fillers = []
    for _ in range(4):
        s = socket.socket()
        s.setblocking(False)
        s.connect_ex(("127.0.0.1", 8080))
        fillers.append(s)
    time.sleep(0.5)
    say("dashboard stalled")
    idle()


start()
signal.signal(signal.SIGTERM, on_term)
say("bot starting, LIVE_MODE=%s" % os.environ.get("LIVE_MODE"))
if os.environ.get("FAKE_BOT_EXIT") == "1":
    say("bot failed")
    os._exit(1)


def lose_connection():
    time.sleep(float(os.environ["FAKE_BOT_EXIT_AFTER"]))
    say("bot lost the live connection")
    os._exit(1)


if os.environ.get("FAKE_BOT_EXIT_AFTER") and within_first("FAKE_BOT_CRASHES"):
    threading.Thread(target=lose_connection, daemon=True).start()
serving = os.environ.get("FAKE_BOT_SERVE")
if serving == "1":
    serve()
elif serving == "stall":
    stall()
say("bot running")
idle()
`,

  chrome: String.raw`
NAME = "chrome"
start()
idle()
`,
};

// The live bot's tables, as it creates them, for Python scripts that play it.
export const BOT_SCHEMA = `
CREATE TABLE events(id INTEGER PRIMARY KEY AUTOINCREMENT, ts TEXT, kind TEXT, viewer TEXT,
  gift TEXT, coins INTEGER, count INTEGER, message TEXT, hour INTEGER, date TEXT,
  live_id INTEGER, account TEXT);
CREATE TABLE lives(id INTEGER PRIMARY KEY AUTOINCREMENT, account TEXT, start_ts TEXT,
  end_ts TEXT);
CREATE TABLE challenge_results(id INTEGER PRIMARY KEY AUTOINCREMENT, item_id TEXT,
  item_name TEXT, outcome TEXT, seconds REAL);
`;

// Writes the chosen fakes into binDir as executables named java, python and
// chrome. Returns nothing.
export function installFakes(binDir, { java = false, python = false, chrome = false } = {}) {
  fs.mkdirSync(binDir, { recursive: true });
  for (const [name, wanted] of Object.entries({ java, python, chrome })) {
    if (!wanted) continue;
    const file = path.join(binDir, name);
    fs.writeFileSync(file, PRELUDE + BODIES[name]);
    fs.chmodSync(file, 0o755);
  }
}

// The python3 that runs the fakes, found on the test's own PATH once.
let interpreter;
function python3() {
  interpreter ??= execFileSync('python3', ['-c', 'import sys; print(sys.executable)']).toString().trim();
  return interpreter;
}

// A PATH holding binDir and a folder with python3 alone (which the fakes'
// first line needs): no real java, python, py or browser of this machine can
// be found through it.
export function fakesOnlyPath(binDir) {
  const own = path.join(binDir, '.interpreter');
  fs.mkdirSync(own, { recursive: true });
  const link = path.join(own, 'python3');
  if (!fs.existsSync(link)) fs.symlinkSync(python3(), link);
  return `${binDir}${path.delimiter}${own}`;
}

// What a fake recorded, or null when it wrote no such record.
export function readRecord(recordDir, name, suffix) {
  try {
    return fs.readFileSync(path.join(recordDir, name + suffix), 'utf8');
  } catch {
    return null;
  }
}

// Pids of every start of the fake `name`, oldest first.
export function fakePids(recordDir, name) {
  return (readRecord(recordDir, name, '.pid') ?? '').split('\n').filter(Boolean).map(Number);
}

// Whether the process runs. A zombie has ended, but only once every thread
// has: the leader shows as a zombie while its other threads still exit, and
// until then its parent cannot learn of its end.
export function processRuns(pid) {
  let tasks;
  try {
    tasks = fs.readdirSync(`/proc/${pid}/task`);
  } catch {
    return false; // gone
  }
  return tasks.some((task) => {
    try {
      const stat = fs.readFileSync(`/proc/${pid}/task/${task}/stat`, 'utf8');
      return !'ZX'.includes(stat.slice(stat.lastIndexOf(')') + 2)[0]);
    } catch {
      return false; // this thread is gone
    }
  });
}

// Whether pid is a fake that recorded into recordDir (a pid may be reused).
function isOurFake(pid, recordDir) {
  try {
    return fs.readFileSync(`/proc/${pid}/environ`, 'latin1').split('\0').includes(`FAKE_RECORD_DIR=${recordDir}`);
  } catch {
    return false;
  }
}

// Kills every fake that recorded into recordDir and still runs.
export function killFakes(recordDir) {
  let names = [];
  try {
    names = fs.readdirSync(recordDir).filter((f) => f.endsWith('.pid'));
  } catch {
    return;
  }
  for (const file of names) {
    for (const pid of fakePids(recordDir, file.slice(0, -'.pid'.length))) {
      if (processRuns(pid) && isOurFake(pid, recordDir)) {
        try {
          process.kill(pid, 'SIGKILL');
        } catch {
          // ended meanwhile
        }
      }
    }
  }
}
