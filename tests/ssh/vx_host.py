"""vx-cli-host with SSH on a free port, for the tests of Python clients.

    with VxHost(host_binary) as host:
        client.connect("127.0.0.1", port=host.port, username="valdrex",
                       password=host.password, ...)

In a cross-build the host is the target's program: it runs behind the
emulator that VX_HOST_EMULATOR names with its arguments (CMake's
CMAKE_CROSSCOMPILING_EMULATOR, e.g. "/usr/bin/qemu-aarch64 -L /"), and is
given longer to start.
"""
import os
import re
import select
import shlex
import shutil
import signal
import subprocess
import tempfile
import time


EMULATOR = shlex.split(os.environ.get("VX_HOST_EMULATOR", ""))


class VxHost:
    password = "s3cret-pw"
    # Seconds for the host to start (and to make its host key).
    start_limit = 120.0 if EMULATOR else 15.0

    def __init__(self, binary, *extra):
        self.binary = binary
        self.extra = list(extra)
        self.port = 0
        self.output = ""
        self.proc = None
        self.dir = None

    def __enter__(self):
        self.dir = tempfile.mkdtemp(prefix="vx-ssh-py-")
        os.chmod(self.dir, 0o700)
        os.mkdir(os.path.join(self.dir, "keys"), 0o700)
        pw = os.path.join(self.dir, "pw")
        with open(pw, "w", encoding="ascii") as f:
            f.write(self.password + "\n")
        os.chmod(pw, 0o600)  # the host reads only a private file
        args = EMULATOR + [self.binary, "--no-console", "--ssh", "0",
                "--host-key", os.path.join(self.dir, "host_key"),
                "--authorized-keys", os.path.join(self.dir, "keys"),
                "--password-file", pw, "--simulator"] + self.extra
        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT)
        match = self.wait_for(r"vx-cli-host: ssh on port (\d+)\n", self.start_limit)
        if match is None:
            raise RuntimeError("vx-cli-host did not start: " + self.output)
        self.port = int(match.group(1))
        return self

    def wait_for(self, pattern, limit=15.0):
        """Reads the host's output until the pattern is in it."""
        deadline = time.monotonic() + limit
        fd = self.proc.stdout.fileno()
        while True:
            match = re.search(pattern, self.output)
            if match is not None:
                return match
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            ready, _, _ = select.select([fd], [], [], left)
            if not ready:
                return None
            data = os.read(fd, 4096)
            if not data:
                return re.search(pattern, self.output)
            self.output += data.decode("utf-8", "replace")

    def __exit__(self, *exc):
        if self.proc is not None:
            self.proc.send_signal(signal.SIGTERM)
            try:
                self.proc.wait(timeout=15)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc.stdout.close()
        if self.dir is not None:
            shutil.rmtree(self.dir, ignore_errors=True)
        return False
