"""`python -m bitrove_xtce`: the bitrove-xtce command."""

import sys

from bitrove_xtce.tools.cli import main

sys.exit(main())
