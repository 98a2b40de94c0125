"""python -m telvoro: the same as the telvoro command."""
import sys

from telvoro.command import main

sys.exit(main())
