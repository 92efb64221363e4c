"""`python -m bitrove_xtce`: the bitrove-xtce command."""

import sys

from bitrove_xtce.cli import main

sys.exit(main())
