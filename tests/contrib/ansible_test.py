"""Ansible (Debian's ansible, network_cli over paramiko) drives vx-cli-host
over SSH with the project's terminal and cliconf plugins: the playbook's
tasks whose lines the CLI refuses fail, exactly those, and no output line
of the others is lost.

    python3 ansible_test.py VX_CLI_HOST
Exit status 77 when ansible-playbook or the netcommon collection is missing."""
import json
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

HERE = os.path.dirname(os.path.abspath(__file__))
SOURCE = os.path.dirname(os.path.dirname(HERE))
PLUGINS = os.path.join(SOURCE, "contrib", "ansible", "plugins")
sys.path.insert(0, os.path.join(SOURCE, "tests", "ssh"))
from vx_host import VxHost  # noqa: E402

PLAYBOOK = shutil.which("ansible-playbook", path="/usr/bin")
try:
    import ansible_collections.ansible.netcommon  # noqa: F401
    import paramiko  # noqa: F401
except ImportError:
    PLAYBOOK = None
if PLAYBOOK is None:
    print("ansible-playbook, the netcommon collection or paramiko is missing (Debian ansible)")
    sys.exit(77)

HOST_BINARY = None


def run_playbook(port, workdir, playbook):
    inventory = os.path.join(workdir, "inventory.ini")
    with open(inventory, "w", encoding="ascii") as f:
        f.write("[vx]\n"
                "device ansible_host=127.0.0.1 ansible_port=%d ansible_user=valdrex "
                "ansible_password=%s\n"
                "[vx:vars]\n"
                "ansible_connection=ansible.netcommon.network_cli\n"
                "ansible_network_os=vx_cli\n"
                "ansible_network_cli_ssh_type=paramiko\n"
                "ansible_command_timeout=60\n"
                "ansible_connect_timeout=60\n" % (port, VxHost.password))
    env = dict(os.environ)
    env.update({
        "HOME": workdir,  # ansible's temporary and persistent-connection folders
        "ANSIBLE_CONFIG": os.path.join(workdir, "none.cfg"),
        "ANSIBLE_TERMINAL_PLUGINS": os.path.join(PLUGINS, "terminal"),
        "ANSIBLE_CLICONF_PLUGINS": os.path.join(PLUGINS, "cliconf"),
        "ANSIBLE_HOST_KEY_CHECKING": "False",
        "ANSIBLE_PARAMIKO_LOOK_FOR_KEYS": "False",
        "ANSIBLE_PARAMIKO_RECORD_HOST_KEYS": "False",
        "ANSIBLE_STDOUT_CALLBACK": "json",
        "ANSIBLE_NOCOLOR": "1",
        "ANSIBLE_RETRY_FILES_ENABLED": "False",
        "ANSIBLE_PERSISTENT_COMMAND_TIMEOUT": "60",
        "ANSIBLE_PERSISTENT_CONNECT_TIMEOUT": "60",
        "PYTHONDONTWRITEBYTECODE": "1",
    })
    proc = subprocess.run([PLAYBOOK, "-i", inventory, playbook], cwd=workdir, env=env,
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=240,
                          check=False)
    out = proc.stdout.decode("utf-8", "replace")
    try:
        return json.loads(out[out.index("{"):]), proc
    except ValueError:
        raise AssertionError("no JSON from ansible-playbook (%d): %s\n%s" % (
            proc.returncode, out, proc.stderr.decode("utf-8", "replace")))


class Ansible(unittest.TestCase):
    def test_playbook_fails_exactly_the_refused_tasks(self):
        workdir = tempfile.mkdtemp(prefix="vx-ansible-")
        self.addCleanup(shutil.rmtree, workdir, True)
        with VxHost(HOST_BINARY) as host:
            report, proc = run_playbook(host.port, workdir, os.path.join(HERE, "playbook.yml"))
        tasks = report["plays"][0]["tasks"]
        results = {t["task"]["name"]: t["hosts"]["device"] for t in tasks}
        failed = sorted(name for name, r in results.items() if r.get("failed"))
        expected = sorted(name for name in results if name.startswith("refused"))
        self.assertEqual(len(expected), 5)
        self.assertEqual(failed, expected, json.dumps(results, indent=1)[-4000:])
        # Each refusal is told with the CLI's own reason.
        reasons = {
            "refused unknown command": "!Command not found",
            "refused incomplete line in a module node": "!Command not complete",
            "refused ambiguous line": "!Ambiguous command",
            "refused invalid parameter": "!Invalid parameter",
            "refused incomplete command": "!Command not complete",
        }
        for name, reason in reasons.items():
            self.assertIn(reason, results[name].get("msg", ""), name)
        # The incomplete line stopped the lines after it (7 was never set),
        # and the session was back at "#" for the next task.
        msg = results["results"]["msg"]
        self.assertEqual(msg["shown"], ["l3_tm_voq_drop_ena: device 0, port_id 5, voq_id 6",
                                        "  ena = 0x00000009 (9)"])
        self.assertEqual(msg["configured"], ["aal", "l3_tm", "voq_drop_ena 0 5 6 9"])
        # Lines holding the command's own text are kept ("  list " of "list"),
        # byte for byte (the listing ends each line with a blank).
        self.assertEqual(msg["root_list"], ["  history ", "  list ", "  logout ", "  enable ",
                                            "  terminal length <0-512> ",
                                            "  terminal width <0-512> "])
        self.assertEqual(msg["filtered"],
                         ["  voq_drop_ena <0-0xf> <0-0xffffffff> <0-0xffffffff> <0-0xffffffff> ",
                          "  show voq_drop_ena <0-0xf> <0-0xffffffff> <0-0xffffffff> "])
        self.assertEqual(report["stats"]["device"]["failures"], 0)  # all ignored
        self.assertEqual(report["stats"]["device"]["ignored"], 5)


if __name__ == "__main__":
    HOST_BINARY = sys.argv.pop(1)
    unittest.main(verbosity=2)
