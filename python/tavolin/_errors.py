"""tavolin.Error: every failure of a model, a run or the stellar data."""


class Error(ValueError):
    """A refused input, a failed file or a run that could not be carried out.

    str(e) is the message in the program's words. The attributes give the program's text for it:
    console, the lines it writes on standard output for the error; stderr, the lines on standard
    error; status, its exit status (1); output, what had been written on the console before it
    (the echo of the model, the progress of the run), so that output + console is what the
    program shows on standard output.
    """

    def __init__(self, message, console="", stderr="", status=1, output=""):
        super().__init__(message)
        self.message = message
        self.console = console
        self.stderr = stderr
        self.status = status
        self.output = output

    def __reduce__(self):
        return (_rebuild, (self.message, self.console, self.stderr, self.status, self.output))

    def one_line(self):
        """The message on one line (a stop of several console lines joined with '; ')."""
        return "; ".join(" ".join(line.split()) for line in self.message.splitlines() if line.strip())


def _rebuild(message, console, stderr, status, output):
    return Error(message, console, stderr, status, output)


class KeywordError(Error, TypeError):
    """A keyword that a function does not take: a tavolin.Error and, as Python has it for a
    keyword argument it does not know, a TypeError."""

    def __reduce__(self):
        return (KeywordError, (self.message,))
