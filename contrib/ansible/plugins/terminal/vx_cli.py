# Ansible terminal plugin for vx-cli sessions (ansible_network_os=vx_cli):
# the prompts of every node, the CLI's refusals as errors, paging off.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = """
author: vx-cli developers
name: vx_cli
short_description: Terminal plugin for vx-cli sessions
description:
- Finds the prompt of every node (C(NAME>), C(NAME#), C(NAME(config)#),
  C(NAME(config-aal-l3_tm)#) and the like, whatever the host name), fails a
  command on every line that the CLI refuses (C(  !Command not found),
  C(  !Command not complete), C(  !Invalid parameter), C(  !Ambiguous command)
  and the message of a command that failed) and turns paging off.
"""

import re

from ansible.errors import AnsibleConnectionFailure
from ansible_collections.ansible.netcommon.plugins.plugin_utils.terminal_base import TerminalBase


class TerminalModule(TerminalBase):
    # NAME, an optional "(node)", then ">" or "#", at the end of what was
    # read and at the start of a line.
    terminal_stdout_re = [
        re.compile(rb"(?:(?<=[\r\n\x07])|^)[^\s()<>#\[\]!]+(?:\([^()\s]*\))?[>#] ?$"),
    ]

    # A refusal is a line of its own: two blanks, "!" and the reason.
    terminal_stderr_re = [
        re.compile(rb"(?m)^  ![^\r\n]*\S"),
    ]

    terminal_config_prompt = re.compile(r"^[^\s()]+\(config[^()\s]*\)#$")

    # The bell before the prompt that follows a refusal.
    ansi_re = TerminalBase.ansi_re + [re.compile(rb"\x07")]

    def on_open_shell(self):
        try:
            self._exec_cli_command(b"terminal length 0")
        except AnsibleConnectionFailure:
            # A host without the pager has no such command: nothing to turn off.
            pass

    def on_become(self, passwd=None):
        if self._get_prompt().strip().endswith(b"#"):
            return
        try:
            self._exec_cli_command(b"enable")
        except AnsibleConnectionFailure as exc:
            raise AnsibleConnectionFailure("unable to enter the privileged mode: %s" % exc)
        if not self._get_prompt().strip().endswith(b"#"):
            raise AnsibleConnectionFailure("unable to enter the privileged mode")

    def on_unbecome(self):
        # "end" leads from any node below the root back to it (NAME>).
        if self._get_prompt().strip().endswith(b"#"):
            self._exec_cli_command(b"end")
