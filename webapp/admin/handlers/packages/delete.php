<?php

declare(strict_types=1);

require_once dirname(__DIR__, 2) . '/lib/packages.php';

use Quorix\Web\Admin\Operator;
use Quorix\Web\Frame\App;
use Quorix\Web\Frame\Page;
use Quorix\Web\Frame\Request;

use function Quorix\Web\Admin\command;
use function Quorix\Web\Admin\flash;
use function Quorix\Web\Admin\operatorPage;
use function Quorix\Web\Admin\refusal;
use function Quorix\Web\Admin\refusedStatus;
use function Quorix\Web\Admin\view;

// Refused while an account uses the package: the message says how many.
return static fn (Request $request, App $app): Page => operatorPage(static function (Operator $operator) use ($request, $app): Page {
    $name = $request->field('name');
    $envelope = command($app, $request, $operator, ['package', 'delete', '--name=' . $name]);
    if (!$envelope->success) {
        return view('packages/delete.html.twig', ['title' => 'Delete a package', 'section' => 'packages', 'name' => $name, 'error' => refusal($envelope)], $operator, refusedStatus($envelope));
    }
    flash(true, sprintf('Package “%s” deleted.', $name));
    return Page::redirect('/packages');
});
