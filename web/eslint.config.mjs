// ESLint over the page's scripts and their tests. The build copies this file beside the pinned
// packages it imports (build/web/web/tests/npm) and runs it from there over web/.
import js from '@eslint/js';
import globals from 'globals';

// Each page script defines one global; the later ones use the earlier ones.
const pageGlobals = Object.fromEntries(
    ['P2PDom', 'P2PWords', 'P2PLayout', 'P2PClient', 'P2PResults', 'P2PSteps'].map((name) => [name, 'readonly']));

export default [
    js.configs.recommended,
    {
        files: ['*.js'],
        languageOptions: {
            ecmaVersion: 2022,
            sourceType: 'script',
            globals: {...globals.browser, ...pageGlobals},
        },
        rules: {
            // A page script defines its global; no other script may define it again.
            'no-redeclare': ['error', {builtinGlobals: false}],
            'no-unused-vars': ['error', {varsIgnorePattern: '^P2P', argsIgnorePattern: '^_|^whole$'}],
            'eqeqeq': 'error',
            'no-var': 'error',
            'prefer-const': 'error',
            'strict': ['error', 'global'],
            'no-implicit-globals': 'off',
        },
    },
    {
        // layout.js is also a module for node; the worker runs beside the engine's own script.
        files: ['layout.js', 'tests/*.js'],
        languageOptions: {globals: {...globals.node}},
    },
    {
        // runs worker.js under node, standing in for the worker's scope
        files: ['tests/worker_host.js'],
        languageOptions: {globals: {self: 'writable'}},
    },
    {
        files: ['worker.js'],
        languageOptions: {globals: {...globals.worker, createP2PEngine: 'readonly'}},
    },
];
