"""The commands tavolin-plot and tavolin-sweep of a package installed by pip: the sweep looks for
the program beside its own command first, where pip installed both."""

import os
import sys


def plot():
    from .plot import main

    sys.exit(main())


def sweep():
    from .sweep import main

    sys.exit(main(script_dir=os.path.dirname(os.path.abspath(sys.argv[0]))))
