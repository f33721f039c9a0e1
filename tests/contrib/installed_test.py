"""The host's component installs the Netmiko driver where the README's
PYTHONPATH finds it, and the Ansible plugins where ansible-doc finds them by
the folders the README names (a DESTDIR staging folder, prefix /usr).

    python3 installed_test.py CMAKE BUILD_DIR"""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

CMAKE = BUILD = None


class Installed(unittest.TestCase):
    def test_host_component_files(self):
        stage = tempfile.mkdtemp(prefix="vx-contrib-install-")
        self.addCleanup(shutil.rmtree, stage, True)
        env = dict(os.environ, DESTDIR=stage)
        subprocess.run([CMAKE, "--install", BUILD, "--component", "host", "--prefix", "/usr"],
                       env=env, check=True, stdout=subprocess.DEVNULL)
        usr = os.path.join(stage, "usr")
        module = os.path.join(usr, "share", "vx-cli-host", "python", "vx_cli_netmiko.py")
        self.assertTrue(os.path.isfile(module))
        plugins = os.path.join(usr, "share", "vx-cli-host", "ansible", "plugins")
        for kind in ("terminal", "cliconf"):
            self.assertTrue(os.path.isfile(os.path.join(plugins, kind, "vx_cli.py")), kind)
        # The installed module registers its device types with Netmiko.
        try:
            import netmiko  # noqa: F401
        except ImportError:
            self.skipTest("Netmiko is not installed")
        probe = ("import sys, vx_cli_netmiko; d = sys.modules['netmiko.ssh_dispatcher']; "
                 "print(d.CLASS_MAPPER['vx_cli'].__name__, d.CLASS_MAPPER['vx_cli_telnet'].__name__,"
                 " vx_cli_netmiko.__file__)")
        out = subprocess.run([sys.executable, "-W", "ignore", "-c", probe],
                             env=dict(os.environ, PYTHONPATH=os.path.dirname(module)),
                             check=True, stdout=subprocess.PIPE).stdout.decode()
        self.assertEqual(out.split(), ["VxCliSSH", "VxCliTelnet", module])
        # ansible-doc reads both plugins from the installed folders.
        doc = shutil.which("ansible-doc", path="/usr/bin")
        if doc is None:
            self.skipTest("ansible is not installed")
        home = os.path.join(stage, "home")
        os.mkdir(home)
        res = subprocess.run([doc, "-t", "cliconf", "vx_cli"], cwd=home,
                             env=dict(os.environ, HOME=home, ANSIBLE_CLICONF_PLUGINS=
                                      os.path.join(plugins, "cliconf")),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        self.assertEqual(res.returncode, 0, res.stderr.decode())
        self.assertIn(os.path.join(plugins, "cliconf", "vx_cli.py"), res.stdout.decode())
        self.assertIn("config_commands", res.stdout.decode())
        # The terminal plugin (which ansible-doc does not list) by ansible's
        # own loader.
        probe = ("from ansible.plugins.loader import terminal_loader as l; "
                 "m = l.get('vx_cli', None); print(type(m).__module__, l.find_plugin('vx_cli'))")
        res = subprocess.run([sys.executable, "-c", probe], cwd=home,
                             env=dict(os.environ, HOME=home, ANSIBLE_TERMINAL_PLUGINS=
                                      os.path.join(plugins, "terminal")),
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, check=False)
        self.assertEqual(res.returncode, 0, res.stderr.decode())
        self.assertIn(os.path.join(plugins, "terminal", "vx_cli.py"), res.stdout.decode())


if __name__ == "__main__":
    BUILD = sys.argv.pop()
    CMAKE = sys.argv.pop()
    unittest.main(verbosity=2)
