#!/usr/bin/python3
"""Runs a command with a pseudo-terminal as its standard input and output.

    run_in_pty.py OUTPUT COMMAND [ARG ...]

Writes everything the command wrote to the terminal, byte for byte, to
OUTPUT, and exits with the command's exit code.
"""
import os
import pty
import sys


def main():
    output_path, command = sys.argv[1], sys.argv[2:]
    captured = bytearray()

    def read(fd):
        data = os.read(fd, 65536)
        captured.extend(data)
        return data

    status = pty.spawn(command, read)
    with open(output_path, "wb") as out:
        out.write(captured)
    sys.exit(os.waitstatus_to_exitcode(status))


if __name__ == "__main__":
    main()
