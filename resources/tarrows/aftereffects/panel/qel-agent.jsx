// qel-agent: stand-in for the After Effects ScriptUI panel.
// The real panel runs inside After Effects and is not part of this system; this file
// only lets the manager's installer be tried and tested. It opens an empty panel.
//@include "qel-agent.jsxinc"
(function (thisObj) {
  var panel = (thisObj instanceof Panel) ? thisObj : new Window("palette", "qel-agent", undefined, { resizeable: true });
  panel.add("statictext", undefined, "qel-agent stand-in: " + QEL_AGENT_STANDIN_VERSION);
  if (panel instanceof Window) panel.show();
})(this);
