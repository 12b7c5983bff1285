#!/usr/bin/python3
"""Runs a command with a pseudo-terminal as its standard input and output.

    run_in_pty.py [--answer TEXT | --eof] OUTPUT COMMAND [ARG ...]

Writes everything the command wrote to the terminal, byte for byte, to
OUTPUT, and exits with the command's exit code. When the command asks a
question ending in "[y/N]", it gets TEXT and a line end (--answer), or an
end of input (--eof); without either it gets nothing, as from a person who
walked away.
"""
import os
import pty
import sys

PROMPT = b"[y/N]"


def main():
    args = sys.argv[1:]
    answer = None
    if args[0] == "--answer":
        answer = args[1].encode() + b"\n"
        args = args[2:]
    elif args[0] == "--eof":
        answer = b"\x04"  # the terminal's end-of-file character, at a line's start
        args = args[1:]
    output_path, command = args[0], args[1:]

    pid, master = pty.fork()
    if pid == 0:
        os.execvp(command[0], command)
    captured = bytearray()
    answered = False
    while True:
        try:
            data = os.read(master, 65536)
        except OSError:  # EIO: the command closed the terminal
            break
        if not data:
            break
        captured.extend(data)
        if answer is not None and not answered and PROMPT in captured:
            os.write(master, answer)
            answered = True
    _, status = os.waitpid(pid, 0)
    with open(output_path, "wb") as out:
        out.write(captured)
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
