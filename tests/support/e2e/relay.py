"""A test relay on loopback in a process of its own (tests/tools/relay_server.cpp),
which ends with the end of its input."""
import subprocess


class Relay:
    def __init__(self, program, log):
        self.process = subprocess.Popen([program], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=log, text=True)
        self.address, self.key = self.process.stdout.readline().split()

    def ask(self, line):
        """One command, one line of answer."""
        self.process.stdin.write(line + "\n")
        self.process.stdin.flush()
        answer = self.process.stdout.readline().strip()
        if answer.startswith("error"):
            raise RuntimeError(f"the relay answered {line!r} with {answer!r}")
        return answer

    def close(self):
        if self.process.poll() is None:
            self.process.stdin.close()
            try:
                self.process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                self.process.kill()
                self.process.wait()
