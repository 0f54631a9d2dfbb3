"""A yield-set table (stars.dat, snia.dat) read on its own, as its format says, without the
package: the tests compare the program against these numbers."""

import numpy as np


class YieldTable:
    """The species, the metallicities and masses of the grid (a stars.dat; none in a snia.dat),
    and the data rows."""

    def __init__(self, path):
        self.species, self.z, self.m, self.rows = None, None, None, []
        with open(path) as f:
            for line in f:
                words = line.split()
                if not words or words[0].startswith("#"):
                    continue
                if words[0] == "species":
                    self.species = words[1:]
                elif words[0] == "z":
                    self.z = np.array([float(v) for v in words[1:]])
                elif words[0] == "mass":
                    self.m = np.array([float(v) for v in words[1:]])
                elif words[0][0].isdigit():
                    self.rows.append([float(v) for v in words])
