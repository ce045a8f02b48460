# Stand-in for the Houdini package's entry module (qel-agent).
# The real plug-in runs inside Houdini and is not part of this system; this folder only
# lets the manager's package installer be tried and tested. It does nothing.
