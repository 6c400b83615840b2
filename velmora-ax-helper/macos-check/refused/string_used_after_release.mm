// A string held only by a reference that does not own it is released at
// once, and releasing one by hand leaves its owner with a dead object: ARC
// refuses all three.
#import <Foundation/Foundation.h>

// The stand-in NSObject declares only what the backend uses; manual
// reference counting is declared here so that ARC itself is what refuses it.
@interface NSObject (ManualReferenceCounting)
- (oneway void)release;
@end

NSString* _Nullable releasedOnAssignment() {
    // expected-error@+1 {{assigning retained object to unsafe_unretained variable; object will be released after assignment}}
    __unsafe_unretained NSString* text = [[NSString alloc] init];
    return text;
}

NSString* _Nullable releasedOnWeakAssignment() {
    // expected-error@+1 {{assigning retained object to weak variable; object will be released after assignment}}
    __weak NSString* text = [[NSString alloc] init];
    return text;
}

NSString* releasedByHand() {
    NSString* text = [[NSString alloc] init];
    // expected-error@+1 {{ARC forbids explicit message send of 'release'}}
    [text release];
    return text;
}
