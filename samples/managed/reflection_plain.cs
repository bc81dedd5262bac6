// The innocent twin: reflection over a string builder and the console, as plug-in hosts and
// serializers do.
using System;
using System.Reflection;
using System.Text;

class ReflectionPlain {
    static int Main() {
        Type builder = Type.GetType("System.Text.StringBuilder");
        object text = Activator.CreateInstance(builder);
        MethodInfo append = builder.GetMethod("Append", new[] { typeof(string) });
        append.Invoke(text, new object[] { "Delete Kill" });
        Type console = Type.GetType("System.Console");
        console.GetMethod("WriteLine", new[] { typeof(string) }).Invoke(null, new object[] { text.ToString() });
        return 0;
    }
}
