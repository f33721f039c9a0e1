# Ansible cliconf plugin for vx-cli sessions (ansible_network_os=vx_cli):
# commands for cli_command, configuration lines for cli_config.
from __future__ import absolute_import, division, print_function

__metaclass__ = type

DOCUMENTATION = """
author: vx-cli developers
name: vx_cli
short_description: Cliconf plugin for vx-cli sessions
description:
- Runs commands (C(ansible.netcommon.cli_command)) and configuration lines
  (C(ansible.netcommon.cli_config)) in a vx-cli session.  Configuration
  lines are typed in order after C(enable) and C(config), so that lines
  such as C(aal) and C(l3_tm) enter the module nodes of the lines after
  them; the session then returns to C(NAME#).  The CLI keeps no
  configuration text to read back, so the running configuration is empty
  and every line given is sent.
options:
  config_commands:
    description:
    - Commands that change the device's state (a cached answer is dropped after them).
    type: list
    elements: str
    default: []
    vars:
    - name: ansible_vx_cli_config_commands
"""

import json
import re
from collections.abc import Mapping

from ansible.errors import AnsibleConnectionFailure
from ansible.module_utils._text import to_bytes, to_text
from ansible_collections.ansible.netcommon.plugins.plugin_utils.cliconf_base import CliconfBase

_PROMPT = re.compile(r"^[^\s()<>#\[\]!]+(?:\([^()\s]*\))?[>#] ?$")


class Cliconf(CliconfBase):
    def _run(self, command, prompt=None, answer=None, newline=True, check_all=False,
             sendonly=False):
        """Types one line and returns its answer, every output line kept: the
        connection's own clean-up drops each line equal to the command (such
        as "  list " in the answer of "list"), so it is asked for the whole
        answer and only the echo and the prompt are taken off here."""
        command = to_text(command, errors="surrogate_or_strict")
        self._connection.send(command=to_bytes(command, errors="surrogate_or_strict"),
                              sendonly=True)
        if sendonly:
            return ""
        response = self._connection.receive(command=None, prompts=prompt, answer=answer,
                                            newline=newline, check_all=check_all,
                                            strip_prompt=False)
        lines = to_text(response, errors="surrogate_or_strict").splitlines()
        if lines and lines[0].strip() == command.strip():
            lines = lines[1:]
        if lines and _PROMPT.match(lines[-1].strip()):
            lines = lines[:-1]
        while lines and not lines[-1].strip():
            lines.pop()
        return "\n".join(line.rstrip("\r") for line in lines)

    def _prompt(self):
        return to_text(self._connection.get_prompt() or b"", errors="surrogate_or_strict").strip()

    def _enter_config(self):
        if self._prompt().endswith(">"):
            self._run("enable")
        if "(config" not in self._prompt():
            self._run("config")

    def _leave_config(self):
        """Back to NAME#: "end" leads to the root (NAME>), "enable" on."""
        if "(config" in self._prompt():
            self._run("end")
        if self._prompt().endswith(">"):
            self._run("enable")

    def get_device_info(self):
        name = re.match(r"[^\s()<>#]+", self._prompt())
        return {
            "network_os": "vx_cli",
            "network_os_hostname": name.group(0) if name else "",
        }

    def get_config(self, source="running", flags=None, format=None):
        if source not in ("running",):
            raise ValueError("fetching configuration from %s is not supported" % source)
        # The CLI keeps no configuration text.
        return ""

    def get_diff(self, candidate=None, running=None, diff_match=None, diff_ignore_lines=None,
                 path=None, diff_replace=None):
        """Every line of the candidate, in order: there is no configuration to
        compare it with."""
        lines = [line.strip() for line in to_text(candidate or "").splitlines() if line.strip()]
        return {"config_diff": "\n".join(lines), "banner_diff": {}}

    def edit_config(self, candidate=None, commit=True, replace=None, comment=None):
        if replace or comment:
            raise ValueError("replace and commit comments are not supported")
        if candidate is None:
            candidate = []
        if not isinstance(candidate, list):
            candidate = to_text(candidate).splitlines()
        requests, responses = [], []
        if not commit:
            return {"request": requests, "response": responses}
        self._enter_config()
        try:
            for line in candidate:
                if isinstance(line, Mapping):
                    cmd, prompt, answer = line["command"], line.get("prompt"), line.get("answer")
                else:
                    cmd, prompt, answer = line, None, None
                if not cmd.strip():
                    continue
                requests.append(cmd)
                responses.append(self._run(cmd, prompt=prompt, answer=answer))
        except AnsibleConnectionFailure as exc:
            failure = AnsibleConnectionFailure("%r refused: %s" % (requests[-1], exc))
            try:
                self._leave_config()
            except AnsibleConnectionFailure:
                pass
            raise failure
        self._leave_config()
        return {"request": requests, "response": responses}

    def get(self, command=None, prompt=None, answer=None, sendonly=False, newline=True,
            output=None, check_all=False):
        if not command:
            raise ValueError("must provide value of command to execute")
        if output:
            raise ValueError("'output' value %s is not supported for get" % output)
        return self._run(command, prompt=prompt, answer=answer, newline=newline,
                         check_all=check_all, sendonly=sendonly)

    def run_commands(self, commands=None, check_rc=True):
        if commands is None:
            raise ValueError("'commands' value is required")
        responses = []
        for cmd in commands:
            if not isinstance(cmd, Mapping):
                cmd = {"command": cmd}
            if cmd.get("output"):
                raise ValueError("'output' value %s is not supported" % cmd["output"])
            try:
                out = self._run(cmd["command"], prompt=cmd.get("prompt"),
                                answer=cmd.get("answer"), newline=cmd.get("newline", True),
                                check_all=cmd.get("check_all", False),
                                sendonly=cmd.get("sendonly", False))
            except AnsibleConnectionFailure as exc:
                if check_rc:
                    raise
                out = getattr(exc, "err", exc)
            responses.append(to_text(out))
        return responses

    def get_device_operations(self):
        return {
            "supports_diff_replace": False,
            "supports_commit": False,
            "supports_rollback": False,
            "supports_defaults": False,
            "supports_onbox_diff": False,
            "supports_commit_comment": False,
            "supports_multiline_delimiter": False,
            "supports_diff_match": False,
            "supports_diff_ignore_lines": False,
            "supports_generate_diff": True,
            "supports_replace": False,
        }

    def get_capabilities(self):
        result = super(Cliconf, self).get_capabilities()
        result["rpc"] += ["get_diff", "run_commands"]
        result["device_operations"] = self.get_device_operations()
        result["format"] = ["text"]
        result["output"] = []
        return json.dumps(result)
