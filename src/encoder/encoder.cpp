// The 7PLUS encoder (being written).
namespace ulvex::encoder {}
