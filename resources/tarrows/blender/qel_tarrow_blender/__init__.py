# qel-agent (Tarrow for Blender): stand-in add-on.
# The real add-on runs inside Blender and is not part of this system; this folder only
# lets the manager's installer be tried and tested. It registers nothing.
bl_info = {"name": "qel-agent (stand-in)", "blender": (3, 6, 0), "category": "System"}


def register():
    pass


def unregister():
    pass
