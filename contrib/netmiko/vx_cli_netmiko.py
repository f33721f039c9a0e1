"""Netmiko driver for vx-cli sessions, over SSH and telnet.

    import vx_cli_netmiko                      # registers "vx_cli", "vx_cli_telnet"
    from netmiko import ConnectHandler
    conn = ConnectHandler(device_type="vx_cli", host="192.0.2.1", port=22,
                          username="valdrex", password="...")
    conn.enable()
    conn.send_config_set(["aal", "l3_tm", "voq_drop_ena 0 5 6 9"])
    print(conn.send_command("show error 1"))
    conn.disconnect()

or `VxCliSSH(host=..., port=..., username=..., password=...)` and
`VxCliTelnet(...)` directly.  Written against Netmiko 2.4 (Debian's
python3-netmiko) and Netmiko's BaseConnection only.

Every wait is for the session's own prompt, never a fixed delay: the prompt
is `NAME>` at the root, `NAME#` after `enable`, `NAME(config)#` after
`config` and `NAME(config-aal-l3_tm)#` and the like in the module nodes
below it.  NAME is read from the first prompt of the session, so a device
of any host name is driven.  `end` leads back to the root (`NAME>`), so
`exit_config_mode()` types `enable` after it to come back to `NAME#`.

The CLI refuses a line with a message line of its own, two blanks, "!" and
the reason (`  !Command not found`, `  !Command not complete`,
`  !Invalid parameter`, `  !Ambiguous command`, or the message of a failing
command such as `  !User already exist`).  send_config_set() raises
VxCliRefusal at the first refused line (error_pattern=None turns this off);
send_command() sets `last_refusal` to the reason (None when the line was
accepted) and raises with raise_on_refusal=True.
"""
import importlib
import re
import select
import time

from netmiko.base_connection import BaseConnection
from netmiko.ssh_exception import NetMikoAuthenticationException, NetMikoTimeoutException

# The module (the package exports a function of the same name).
ssh_dispatcher = importlib.import_module("netmiko.ssh_dispatcher")

__all__ = ["VxCliSSH", "VxCliTelnet", "VxCliRefusal", "REFUSAL_PATTERN", "refusals"]

# A refusal: a line of its own, two blanks, "!" and the reason.
REFUSAL_PATTERN = r"(?m)^  !(?P<message>[^\r\n]*\S)[ \t]*\r?$"

# A prompt: NAME, an optional "(node)", then ">" or "#", at the end of what
# was read and at the start of a line (after a new line, or after the bell
# that follows a refusal).  NAME holds no blank, bracket or prompt mark.
_NAME = r"[^\s()<>#\[\]!]+"


def _prompt_at_end(name):
    return re.compile(r"(?:\A|[\r\n\x07])(?P<prompt>(?P<name>" + name +
                      r")(?:\((?P<node>[^()\s]*)\))?(?P<mode>[>#]))[ ]?\Z")


_ANY_PROMPT = _prompt_at_end(_NAME)
# The most text that one answer may hold (the longest of the CLI's, a
# register dump of 65535 words, is some 1.3 MB), and how far before new text
# a pattern is looked for.
MAX_ANSWER = 64 << 20
_SEARCH_BACK = 4096

_LOGIN_USER = re.compile(r"(?:user|username|login):\s*\Z", re.I)
_LOGIN_PASSWORD = re.compile(r"password:\s*\Z", re.I)
_LOGIN_FAILED = re.compile(r"login failed|too many", re.I)


def refusals(output):
    """The reasons of the refused lines in an output, in order ([] when none)."""
    return [m.group("message") for m in re.finditer(REFUSAL_PATTERN, output)]


class VxCliRefusal(ValueError):
    """A line that the CLI refused: .command, .message (the reason) and
    .output (everything read up to and with the refusal)."""

    def __init__(self, command, message, output):
        super().__init__("{!r} refused: {}".format(command, message))
        self.command = command
        self.message = message
        self.output = output


class _VxCliBase(BaseConnection):
    DEVICE_TYPE = "vx_cli"

    def __init__(self, *args, **kwargs):
        device_type = kwargs.get("device_type") or self.DEVICE_TYPE
        # Netmiko tells telnet from SSH by "_telnet" in the type's name.
        if ("_telnet" in self.DEVICE_TYPE) != ("_telnet" in device_type):
            device_type = self.DEVICE_TYPE
        kwargs["device_type"] = device_type
        self.last_refusal = None
        self.prompt = ""
        self._greeting = ""
        super().__init__(*args, **kwargs)

    # -- reading up to a pattern ------------------------------------------

    def _wait_readable(self, seconds):
        """Waits up to `seconds` for input on the connection's socket."""
        if self.protocol == "ssh":
            if self.remote_conn.recv_ready():
                return
            fd = self.remote_conn.fileno()
        else:
            fd = self.remote_conn.get_socket().fileno()
        select.select([fd], [], [], seconds)

    def _read_until(self, pattern, timeout=None):
        """Reads until `pattern` (a compiled expression) matches what was read,
        and returns (text, match).  Raises NetMikoTimeoutException after
        `timeout` seconds (default: the connection's timeout) and EOFError
        when the peer closes the connection."""
        limit = self.timeout if timeout is None else timeout
        deadline = time.monotonic() + limit
        output = ""
        while True:
            data = self.read_channel()
            if data:
                # Searched from a little before the new text only, so that a
                # long answer costs linear time.
                start = max(0, len(output) - _SEARCH_BACK)
                output += data
                match = pattern.search(output, start)
                if match:
                    return output, match
                if len(output) > MAX_ANSWER:
                    raise NetMikoTimeoutException(
                        "no {!r} from {} in the first {} characters".format(
                            pattern.pattern, self.host, MAX_ANSWER))
            elif self.protocol == "ssh" and (self.remote_conn.eof_received or
                                             self.remote_conn.closed):
                raise EOFError("the session's channel was closed")
            left = deadline - time.monotonic()
            if left <= 0:
                raise NetMikoTimeoutException(
                    "no {!r} from {} within {} s; read: {!r}".format(
                        pattern.pattern, self.host, limit, output[-200:]))
            self._wait_readable(min(left, 0.5))

    def _prompt_pattern(self):
        if self.base_prompt:
            return _prompt_at_end(re.escape(self.base_prompt))
        return _ANY_PROMPT

    def _run_line(self, line, pattern=None, timeout=None):
        """Types one line and reads its answer up to the next prompt (or up to
        `pattern`); returns the raw answer and remembers the prompt."""
        self.clear_buffer()
        self.write_channel(self.normalize_cmd(line))
        output, match = self._read_until(pattern or self._prompt_pattern(), timeout)
        if "prompt" in match.groupdict() and match.group("prompt"):
            self.prompt = match.group("prompt")
        return output

    def _clean(self, output, command=None, strip_prompt=True):
        """The answer without the echo of the typed line, the bell and the
        prompt after it, with "\\n" line ends."""
        output = self.normalize_linefeeds(output.replace("\x07", ""))
        if command is not None:
            first, sep, rest = output.partition("\n")
            if sep and first.rstrip().endswith(command.strip()):
                output = rest
            elif not sep and first.strip() == command.strip():
                output = ""
        if strip_prompt:
            lines = output.split("\n")
            if lines and _ANY_PROMPT.search(lines[-1]) and lines[-1].startswith(self.base_prompt):
                output = "\n".join(lines[:-1])
        return output

    def _note_refusal(self, command, output, pattern=REFUSAL_PATTERN):
        match = re.search(pattern, output) if pattern else None
        if match is None:
            self.last_refusal = None
            return None
        groups = match.groupdict()
        self.last_refusal = groups.get("message") or match.group(0).strip()
        return VxCliRefusal(command, self.last_refusal, output)

    # -- session start ------------------------------------------------------

    def telnet_login(self, pri_prompt_terminator=r"#\s*$", alt_prompt_terminator=r">\s*$",
                     username_pattern=None, pwd_pattern=None, delay_factor=1, max_loops=20):
        """Answers the login as its prompts come (none with a host that does
        not ask for one) and returns everything read up to the first prompt."""
        either = re.compile("|".join("(?:%s)" % p.pattern for p in
                                     (_LOGIN_USER, _LOGIN_PASSWORD, _ANY_PROMPT)), re.I)
        output = ""
        answered = 0
        try:
            while True:
                text, _ = self._read_until(either)
                output += text
                if _ANY_PROMPT.search(text):
                    self._greeting = text
                    return output
                if answered >= 2 or _LOGIN_FAILED.search(text):
                    raise NetMikoAuthenticationException(
                        "Login failed: {}:{}".format(self.host, self.port))
                if _LOGIN_USER.search(text):
                    self.write_channel(self.username + self.TELNET_RETURN)
                else:
                    self.write_channel((self.password or "") + self.TELNET_RETURN)
                    answered += 1
        except EOFError:
            self.remote_conn.close()
            raise NetMikoAuthenticationException(
                "Login failed: {}:{} closed the connection".format(self.host, self.port))

    def session_preparation(self):
        """Waits for the first prompt, takes the host name from it and turns
        paging off where the host offers `terminal length`."""
        # The telnet login has read up to the prompt already.
        match = _ANY_PROMPT.search(self._greeting)
        if match is None:
            _, match = self._read_until(_ANY_PROMPT)
        self.base_prompt = match.group("name")
        self.prompt = match.group("prompt")
        self.disable_paging()

    def disable_paging(self, command="terminal length 0", delay_factor=1):
        # A host without the pager has no such command and refuses it:
        # there is nothing to turn off then.
        return self._clean(self._run_line(command), command)

    def set_terminal_width(self, command="", delay_factor=1):
        if not command:
            return ""
        return self._clean(self._run_line(command), command)

    def find_prompt(self, delay_factor=1):
        """The current prompt, read after an empty line (which the CLI answers
        with the prompt alone and keeps out of the history)."""
        self.clear_buffer()
        self.write_channel(self.RETURN)
        _, match = self._read_until(_ANY_PROMPT)
        self.prompt = match.group("prompt")
        return self.prompt

    def set_base_prompt(self, pri_prompt_terminator="#", alt_prompt_terminator=">",
                        delay_factor=1):
        """Takes the host name from the current prompt (after a change of it)."""
        self.find_prompt()
        self.base_prompt = _ANY_PROMPT.search(self.prompt).group("name")
        return self.base_prompt

    # -- commands -------------------------------------------------------------

    def send_command(self, command_string, expect_string=None, delay_factor=1, max_loops=500,
                     auto_find_prompt=True, strip_prompt=True, strip_command=True,
                     normalize=True, use_textfsm=False, use_genie=False,
                     raise_on_refusal=False):
        """Runs one line and returns its output, read up to the next prompt
        (or up to `expect_string`).  `last_refusal` tells whether the CLI
        refused it; raise_on_refusal=True raises VxCliRefusal then."""
        pattern = re.compile(expect_string) if expect_string else None
        output = self._run_line(command_string, pattern)
        refusal = self._note_refusal(command_string, output)
        if refusal is not None and raise_on_refusal:
            raise refusal
        output = self._clean(output, command_string if strip_command else None, strip_prompt)
        if use_textfsm:
            from netmiko.utilities import get_structured_data
            structured = get_structured_data(output, platform=self.device_type,
                                             command=command_string.strip())
            if not isinstance(structured, str):
                return structured
        return output

    def send_command_timing(self, command_string, *args, **kwargs):
        """The same as send_command: the prompt tells the end of every answer."""
        for name in ("delay_factor", "max_loops"):
            kwargs.pop(name, None)
        return self.send_command(command_string, **kwargs)

    # -- modes ------------------------------------------------------------

    def check_enable_mode(self, check_string="#"):
        return self.find_prompt().endswith(check_string)

    def enable(self, cmd="enable", pattern="ssword", re_flags=re.IGNORECASE):
        """`enable` from the root; a password is given only if one is asked for."""
        output = ""
        if self.check_enable_mode():
            return output
        asks = re.compile("(?:%s)\\s*\\Z" % pattern, re_flags)
        either = re.compile("%s|%s" % (asks.pattern, self._prompt_pattern().pattern), re_flags)
        output = self._run_line(cmd, either)
        if asks.search(output):
            self.write_channel(self.normalize_cmd(self.secret))
            text, _ = self._read_until(self._prompt_pattern())
            output += text
        if not self.prompt.endswith("#"):
            raise ValueError("Failed to enter enable mode: {!r}".format(self._clean(output, cmd)))
        return self._clean(output, cmd)

    def exit_enable_mode(self, exit_command="end"):
        """Back to the root prompt (NAME>)."""
        output = ""
        if self.check_enable_mode():
            output = self._run_line(exit_command)
            if not self.prompt.endswith(">"):
                raise ValueError("Failed to exit enable mode.")
        return self._clean(output, exit_command)

    def check_config_mode(self, check_string="(config", pattern=""):
        return check_string in self.find_prompt()

    def config_mode(self, config_command="config", pattern=""):
        """`enable` when at the root, then `config` (NAME(config)#)."""
        output = ""
        if self.check_config_mode():
            return output
        if not self.prompt.endswith("#"):
            output += self.enable()
        text = self._run_line(config_command)
        output += self._clean(text, config_command)
        if "(config" not in self.prompt:
            raise ValueError("Failed to enter configuration mode: {!r}".format(output))
        return output

    def exit_config_mode(self, exit_config="end", pattern=""):
        """Leaves the configuration for NAME#: `end` (which leads to the root,
        NAME>) and `enable` again."""
        output = ""
        if not self.check_config_mode():
            return output
        output += self._clean(self._run_line(exit_config), exit_config)
        if self.prompt.endswith(">"):
            output += self._clean(self._run_line("enable"), "enable")
        if "(config" in self.prompt or not self.prompt.endswith("#"):
            raise ValueError("Failed to exit configuration mode: {!r}".format(output))
        return output

    def send_config_set(self, config_commands=None, exit_config_mode=True, delay_factor=1,
                        max_loops=150, strip_prompt=False, strip_command=False,
                        config_mode_command=None, error_pattern=REFUSAL_PATTERN):
        """Enters the configuration, types the lines one by one (each up to its
        prompt, so module nodes such as `aal` then `l3_tm` are entered on the
        way) and leaves it again.  At the first line the CLI refuses, the rest
        is not sent, the configuration is left (with exit_config_mode) and
        VxCliRefusal is raised; error_pattern=None only sets last_refusal."""
        if config_commands is None:
            return ""
        if isinstance(config_commands, str):
            config_commands = (config_commands,)
        if not hasattr(config_commands, "__iter__"):
            raise ValueError("Invalid argument passed into send_config_set")
        args = (config_mode_command,) if config_mode_command else ()
        output = self.config_mode(*args)
        refused = None
        for cmd in config_commands:
            if not cmd.strip():
                continue
            text = self._run_line(cmd)
            output += self._clean(text, None, strip_prompt=False)
            refusal = self._note_refusal(cmd, text, error_pattern or REFUSAL_PATTERN)
            if refusal is not None and refused is None:
                refused = refusal
                if error_pattern:
                    break
        if exit_config_mode:
            output += self.exit_config_mode()
        self.last_refusal = refused.message if refused is not None else None
        if refused is not None and error_pattern:
            refused.output = output
            raise refused
        return output

    # -- end of session -------------------------------------------------------

    def is_alive(self):
        """Without typing anything into the session (a NUL byte would land in
        the line being edited)."""
        if self.remote_conn is None:
            return False
        if self.protocol == "ssh":
            return self.remote_conn.transport.is_active() and not self.remote_conn.closed
        return super().is_alive()

    def cleanup(self):
        """`logout` (offered in every node), then waits for the host to close."""
        if self.remote_conn is None:
            return
        try:
            self.write_channel(self.normalize_cmd("logout"))
            self._read_until(re.compile(r"(?!)"), timeout=min(self.timeout, 5))
        except (EOFError, OSError, NetMikoTimeoutException):
            pass


class VxCliSSH(_VxCliBase):
    """A vx-cli session over SSH (device_type "vx_cli")."""
    DEVICE_TYPE = "vx_cli"


class VxCliTelnet(_VxCliBase):
    """A vx-cli session over telnet (device_type "vx_cli_telnet")."""
    DEVICE_TYPE = "vx_cli_telnet"


def register():
    """Makes ConnectHandler(device_type="vx_cli" / "vx_cli_telnet") choose
    these classes (done on import)."""
    for name, cls in (("vx_cli", VxCliSSH), ("vx_cli_ssh", VxCliSSH),
                      ("vx_cli_telnet", VxCliTelnet)):
        ssh_dispatcher.CLASS_MAPPER[name] = cls
        if name not in ssh_dispatcher.platforms:
            ssh_dispatcher.platforms.append(name)
            ssh_dispatcher.platforms_str += "\n" + name


register()
