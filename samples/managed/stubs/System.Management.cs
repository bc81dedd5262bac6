// A stand-in for the framework's System.Management assembly, with only the members the samples
// call: a sample compiled against it references them by the same namespace, type and member
// names as against the real assembly. Never run.
namespace System.Management {
    public class ManagementBaseObject {
        public object this[string name] { get { return null; } }
    }
    public class ManagementObjectCollection : System.Collections.IEnumerable {
        public System.Collections.IEnumerator GetEnumerator() { return null; }
    }
    public class ManagementObjectSearcher {
        public ManagementObjectSearcher(string query) {}
        public ManagementObjectCollection Get() { return null; }
    }
}
